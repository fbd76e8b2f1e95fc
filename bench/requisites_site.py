#!/usr/bin/env python3
"""Writes a test site: one HTML page of a given size naming a given number of distinct requisites.

The requisites are what a desktop browser showing the page in a 400 px wide window fetches:
linked and @imported stylesheets, their url() backgrounds (each behind a class some element of
the page carries), scripts, img and srcset images, the one font family the text uses, and an
icon (named, so that no /favicon.ico request is due). Their sizes are those of ordinary sites,
2-60 KB. Besides the page it writes expected.txt: every request URI a browser makes for the
page, one a line, the page first.

    requisites_site.py DIR PAGE_BYTES REQUISITES
"""

import os
import random
import sys

PAGE = "/page.html"
FONT_FAMILY = "Bench Sans"


def sized(head, total, filler):
    """head, then filler repeated, cut to total bytes (never shorter than head)."""
    body = head
    if len(body) < total:
        body += (filler * (1 + (total - len(body)) // len(filler)))[: total - len(body)]
    return body


class Site:
    def __init__(self, root, seed):
        self.root = root
        self.random = random.Random(seed)
        self.uris = [PAGE]

    def size(self, low_kb, high_kb):
        return self.random.randint(low_kb * 1000, high_kb * 1000)

    def write(self, uri, data):
        path = os.path.join(self.root, uri.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, 0o644)  # nginx's workers may run as another user

    def requisite(self, uri, data):
        self.write(uri, data)
        self.uris.append(uri)

    def binary(self, uri, magic, low_kb, high_kb, fetched=True):
        data = magic + self.random.randbytes(self.size(low_kb, high_kb) - len(magic))
        if fetched:
            self.requisite(uri, data)
        else:
            self.write(uri, data)


def plan(count):
    """How many of each kind make up count requisites; the rest are plain img."""
    kinds = {"sheets": max(2, count // 15), "scripts": count // 8, "srcset": count // 16}
    kinds["backgrounds"] = 4 * kinds["sheets"] - 4  # four per linked sheet, none in the imported one
    fixed = 2 + sum(kinds.values())  # the icon and the font
    if fixed > count:
        sys.exit(f"{count} requisites are too few for this site's mix")
    kinds["images"] = count - fixed
    return kinds


def stylesheet(site, number, backgrounds):
    rules = []
    if number == 0:
        rules.append('@import url("/css/imported.css");\n')
        rules.append(
            f'@font-face {{ font-family: "{FONT_FAMILY}"; src: url("/fonts/bench-sans.woff2") format("woff2"); }}\n'
        )
        rules.append(f'body {{ font-family: "{FONT_FAMILY}", sans-serif; }}\n')
    for uri, css_class in backgrounds:
        rules.append(f".{css_class} {{ background: #eee url('{uri}') no-repeat; min-height: 20px; }}\n")
    head = "".join(rules)
    filler = f".unused-{number}-x {{ margin: 0 auto; padding: 1px 2px; color: #333; }}\n"
    return sized(head, len(head) + site.size(4, 20), filler).encode()


def build(folder, page_bytes, count):
    site = Site(os.path.join(folder, "www"), seed=count)
    kinds = plan(count)
    tags = []  # each a piece of markup to spread through the page's text

    site.requisite("/icons/icon-32.png", b"\x89PNG\r\n\x1a\n" + site.random.randbytes(1500))
    site.binary("/fonts/bench-sans.woff2", b"wOF2", 20, 40)

    background_number = 0
    for number in range(kinds["sheets"] - 1):
        backgrounds = []
        for _ in range(4):
            uri = f"/img/bg/bg-{background_number}.png"
            site.binary(uri, b"\x89PNG\r\n\x1a\n", 2, 12)
            backgrounds.append((uri, f"bg-{background_number}"))
            tags.append(f'<div class="bg-{background_number}">Boxed note {background_number}.</div>')
            background_number += 1
        site.requisite(f"/css/style-{number}.css", stylesheet(site, number, backgrounds))
    site.requisite("/css/imported.css", stylesheet(site, -1, []))

    for number in range(kinds["scripts"]):
        head = f"window.bench{number} = function () {{ return {number}; }};\n"
        filler = f"/* helper {number}: lays out the sidebar, counts the clicks, nothing that loads more. */\n"
        site.requisite(f"/js/app-{number}.js", sized(head, site.size(5, 60), filler).encode())
        tags.append(f'<script src="/js/app-{number}.js"></script>')

    for number in range(kinds["images"]):
        uri = f"/img/photo-{number}.jpg"
        site.binary(uri, b"\xff\xd8\xff\xe0", 2, 60)
        tags.append(f'<img src="{uri}" width="120" height="90" alt="Photo {number}">')

    # A 400 px window at scale 1 takes the 400w candidate; the 1200w one is on the server but not fetched.
    for number in range(kinds["srcset"]):
        small, large = f"/img/hero-{number}-400.jpg", f"/img/hero-{number}-1200.jpg"
        site.binary(small, b"\xff\xd8\xff\xe0", 20, 60)
        site.binary(large, b"\xff\xd8\xff\xe0", 40, 60, fetched=False)
        tags.append(
            f'<img src="{small}" srcset="{small} 400w, {large} 1200w" sizes="100vw" alt="Hero {number}">'
        )

    head = (
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>Requisites bench page</title>\n"
        '<link rel="icon" href="/icons/icon-32.png" type="image/png">\n'
        + "".join(f'<link rel="stylesheet" href="/css/style-{n}.css">\n' for n in range(kinds["sheets"] - 1))
        + "</head><body>\n"
    )
    tail = "</body></html>\n"
    site.random.shuffle(tags)
    markup = "".join(tag + "\n" for tag in tags)
    text = "<p>Kurvane measures what a page costs, packet by packet, on a plan that bills each one.</p>\n"
    room = page_bytes - len(head) - len(tail) - len(markup)
    if room < 0:
        sys.exit(f"{count} requisites do not fit in a {page_bytes}-byte page")
    # Whole paragraphs between the tags, so that requisites turn up all through the page, not only
    # at its start, and no tag lands inside another's markup; blanks make up the last bytes.
    paragraphs = room // len(text)
    gaps = len(tags) + 1
    body = []
    for number, tag in enumerate(tags):
        body.append(text * (paragraphs * (number + 1) // gaps - paragraphs * number // gaps))
        body.append(tag + "\n")
    body.append(text * (paragraphs - paragraphs * len(tags) // gaps))
    body.append(" " * (room - paragraphs * len(text)))
    page = head + "".join(body) + tail
    site.write(PAGE, page.encode())

    with open(os.path.join(folder, "expected.txt"), "w") as out:
        out.write("".join(uri + "\n" for uri in site.uris))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: requisites_site.py DIR PAGE_BYTES REQUISITES")
    build(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
