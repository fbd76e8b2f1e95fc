#!/usr/bin/env python3
"""Lays out the capture site (bench/browser_requests/site) under DEST for a server on PORT: {PORT}
in the files becomes PORT, and each picture (.png) and font (.ttf) the files name is made, as a
small real PNG or a real TrueType font (a broken one would make the browser try another source).

    make_site.py DEST PORT
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from browser_www import FONT, png  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")


def main(dest, port):
    names = set()
    for folder, _, files in os.walk(SITE):
        for name in files:
            source = os.path.join(folder, name)
            target = os.path.join(dest, os.path.relpath(source, SITE))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            text = open(source, encoding="utf-8").read().replace("{PORT}", port)
            open(target, "w", encoding="utf-8").write(text)
            names.update(os.path.join(os.path.dirname(target), ref)
                         for ref in re.findall(r'(?<=["(\s,])([\w./-]+\.(?:png|ttf))(?=["\s),])', text))
            names.update(os.path.join(dest, "cap", ref.rsplit("/cap/", 1)[1])
                         for ref in re.findall(r'//localhost:\d+(/cap/[\w.-]+\.(?:png|ttf))', text))
    for name in names:
        if name.endswith(".ttf"):
            shutil.copyfile(FONT, name)
        else:
            with open(name, "wb") as file:
                file.write(png(32, 32))
    for folder, _, files in os.walk(dest):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_site.py DEST PORT")
    main(sys.argv[1], sys.argv[2])
