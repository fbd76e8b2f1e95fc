#!/usr/bin/env python3
"""Lays out bench/browser_pages/ under DEST as a site to serve, with small real files in place of
the pictures and fonts the pages name (bench/browser_pages/placeholders.txt): a browser that
cannot decode a font tries the next source, so broken stand-ins would change what it asks for.

    browser_www.py DEST
"""

import os
import shutil
import struct
import sys
import zlib

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_pages")
FONT = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"  # fonts-liberation comes with chromium
NOT_SERVED = ("chromium-sets.txt", "placeholders.txt", "chromium-wire.md")
SVG = b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/></svg>\n'


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes((x * 7 + y * 3) & 255 for x in range(width * 3)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def main(root):
    shutil.copytree(PAGES, root, ignore=shutil.ignore_patterns(*NOT_SERVED))
    for line in open(os.path.join(PAGES, "placeholders.txt"), encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        kind, path = line.rstrip("\n").split(" ", 1)
        target = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if kind == "font":
            shutil.copyfile(FONT, target)
        else:
            with open(target, "wb") as file:
                file.write(SVG if kind == "svg" else png(32, 32))
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: browser_www.py DEST")
    main(sys.argv[1])
