#!/usr/bin/env python3
"""Writes resources/browser-requests.txt (to stdout) from the raw observations that
bench/capture_browser_requests.sh keeps in DIR: raw-http1.txt, raw-https1.txt, raw-h2.txt.

    make_table.py DIR

Each kind of fetch is named by the capture site's file that shows it; the first file of a kind
gives the fields, and every other file of that kind must give the same fields once the values
that depend on the address are replaced by placeholders, or the table says how it differs.
"""

import re
import sys

# Kind: (page, files) of the capture site. The first file's request gives the fields.
KINDS = [
    ("document", "index.html", ["index.html"], "a top-level navigation (sec-fetch-site: none, as typed)"),
    ("iframe", "index.html", ["iframe.html"], "<iframe src>"),
    ("frame", "frameset.html", ["frame.html", "iframe.html"], "<frame src> in a <frameset>"),
    ("embed", "index.html", ["embed.svg"], "<embed src>"),
    ("object", "index.html", ["object.svg"], "<object data>"),
    ("stylesheet", "index.html", ["stylesheet.css", "iframe-stylesheet.css"], "<link rel=stylesheet>"),
    ("stylesheet-import", "index.html", ["stylesheet-import.css"], "@import in a stylesheet"),
    ("stylesheet-other-media", "index.html", ["stylesheet-print.css"], "<link rel=stylesheet media=print>"),
    ("stylesheet cross-site", "index.html", ["xo-stylesheet.css"], "<link rel=stylesheet> on another site"),
    ("script", "index.html", ["script.js"], "<script src> (classic, blocking)"),
    ("script-async", "index.html", ["script-async.js", "script-defer.js"], "<script async> and <script defer>"),
    ("script cross-site", "index.html", ["xo-script.js"], "<script src> on another site"),
    ("module", "index.html", ["module.js"], "<script type=module src>"),
    ("module-import", "index.html", ["module-import.js"], "a static import in a module"),
    ("module-dynamic", "index.html", ["module-dynamic.js"], "import() in a module"),
    ("modulepreload", "index.html", ["modulepreload.js"], "<link rel=modulepreload>"),
    ("image", "index.html", ["image-1.png", "image-2.png", "image-3.png", "image-4.png", "image-5.png"],
     "<img src>, the first five of the document"),
    ("image-later", "index.html", ["image-6.png", "image-7.png", "image-small.png", "image-srcset-1x.png",
                                   "image-picture.png", "image-far.png", "video-poster.png", "image-inserted.png",
                                   "iframe-image.png"],
     "<img> from the sixth on (srcset, <picture>, far below), <video poster>, an <img> in a frame"),
    ("image-css", "index.html", ["css-background.png"], "url() in a stylesheet (background-image)"),
    ("image-cors", "index.html", ["xo-image-anonymous.png"], "<img crossorigin=anonymous>, same origin"),
    ("image cross-site", "index.html", ["xo-image.png"], "<img src> on another site"),
    ("favicon", "index.html", ["favicon.png", "manifest-icon.png"], "<link rel=icon>, also a manifest's icon"),
    ("font", "index.html", ["font.ttf"], "@font-face src, same origin"),
    ("font cross-site", "index.html", ["xo-font.ttf"], "@font-face src on another site"),
    ("manifest", "index.html", ["manifest.webmanifest"], "<link rel=manifest>"),
    ("preload-style", "index.html", ["preload-style.css"], "<link rel=preload as=style>"),
    ("preload-script", "index.html", ["preload-script.js"], "<link rel=preload as=script>"),
    ("preload-image", "index.html", ["preload-image.png"], "<link rel=preload as=image>"),
    ("preload-font", "index.html", ["preload-font.ttf"], "<link rel=preload as=font crossorigin>"),
    ("preload-fetch", "index.html", ["preload-fetch.json"], "<link rel=preload as=fetch crossorigin>"),
    ("prefetch", "index.html", ["prefetch.html"], "<link rel=prefetch>"),
    ("fetch", "index.html", ["fetch.json", "xhr.json"], "fetch() and XMLHttpRequest GET from a script"),
]
HOST = re.compile(r"(127\.0\.0\.1|localhost):\d+")


def parse(path, h2):
    """The requests in one raw file: page, connection, fields [(name, value)], request line, frame priority."""
    requests, page, streams, pending = [], None, {}, None
    header = ""
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("# "):
            header = header or line[2:]
        elif line.startswith("## page "):
            page, streams = line[len("## page cap/"):], {}
        elif h2:
            field = re.match(r"\[id=(\d+)\] \[ *[\d.]+\] recv \(stream_id=(\d+)\) (:?[^:]+): (.*)$", line)
            frame = re.match(r"\[id=(\d+)\] \[ *[\d.]+\] recv HEADERS frame <.*stream_id=(\d+)>", line)
            priority = re.match(r"\s+\(padlen=\d+, dep_stream_id=(\d+), weight=(\d+), exclusive=(\d)\)", line)
            if field:
                key = field.groups()[:2]
                if key not in streams:
                    streams[key] = {"page": page, "connection": field[1], "fields": []}
                    requests.append(streams[key])
                streams[key]["fields"].append((field[3], field[4]))
            elif frame:
                pending = streams.get(frame.groups())
            elif priority and pending is not None:
                pending["priority"] = (int(priority[3]), int(priority[2]))
                pending = None
        elif line.startswith("### connection "):
            requests.append({"page": page, "connection": line.split()[2], "fields": [], "line": None})
        elif line and requests:
            request = requests[-1]
            if request["line"] is None:
                request["line"] = line
            else:
                name, value = line.split(": ", 1)
                request["fields"].append((name, value))
    for request in requests:
        fields = {name.lower(): value for name, value in request["fields"]}
        target = fields.get(":path") or request["line"].split(" ")[1]
        request["file"] = target.rsplit("/", 1)[1]
    return header, requests


def template(request):
    """The request's lines with placeholders for what depends on the address and the page."""
    lines = []
    if request.get("line"):
        method, _, version = request["line"].split(" ")
        lines.append(f"{method} {{path}} {version}")
    for name, value in request["fields"]:
        low = name.lower()
        if low in (":path",):
            value = "{path}"
        elif low in ("host", ":authority"):
            value = "{host}"
        elif low == ":scheme":
            value = "{scheme}"
        elif low == "referer":
            value = "{referer}"
        elif low == "origin":
            value = "{origin}"
        elif low == "sec-fetch-site" and value != "none":
            value = "{site}"
        lines.append(f"{name}: {HOST.sub('{host}', value)}")
    return lines


def find(requests, page, name):
    return next((r for r in requests if r["page"] == page and r["file"] == name), None)


def main(folder):
    header, http1 = parse(f"{folder}/raw-http1.txt", False)
    _, https1 = parse(f"{folder}/raw-https1.txt", False)
    _, h2 = parse(f"{folder}/raw-h2.txt", True)
    browser, date = header.split(", ")[0], header.split(", ")[1]
    print(HEAD.format(browser=browser, date=date).rstrip("\n"))
    for kind, page, files, what in KINDS:
        print(f"\n[{kind}]")
        print(f"what {what}")
        for label, requests, prefix in (("HTTP/1.1", http1, "h1"), ("HTTP/1.1 over TLS", https1, "h1s"),
                                        ("HTTP/2", h2, "h2")):
            first = find(requests, page, files[0])
            if first is None:
                print(f"note not seen over {label}")
                continue
            lines = template(first)
            if prefix == "h1s":  # said only where TLS changes it
                if lines != template(find(http1, page, files[0]) or first):
                    print(f"note over TLS the HTTP/1.1 head differs: {lines}")
                continue
            for line in lines:
                print(f"{prefix} {line}")
            if prefix == "h2" and "priority" in first:
                print(f"h2-priority exclusive={first['priority'][0]} weight={first['priority'][1]}")
            for other in files[1:]:
                seen = find(requests, page, other)
                if seen is None:
                    print(f"note {other} not seen over {label}")
                elif template(seen) != lines:
                    print(f"note over {label} {other} differs: {template(seen)}")


HEAD = """\
# Request header fields a browser sends, by the kind of fetch.
# Observed from Debian's {browser}, in a window (Xvfb), fresh profile,
# on {date}, on servers of our own; regenerate with bench/capture_browser_requests.sh
# (raw observations: bench/browser_requests/raw-*.txt).
#
# Blank lines and lines starting with '#' are comments. "[KIND]" starts a section; in it:
#   what TEXT           which markup makes this kind of fetch
#   h1 LINE             the HTTP/1.1 request head, one line each, in order and letter case: the
#                       request line, then the fields (the same over TLS unless a note says not)
#   h2 NAME: VALUE      the HTTP/2 HEADERS fields in order, pseudo-fields first, lower case
#   h2-priority exclusive=E weight=W
#                       the PRIORITY part of that HEADERS frame; its stream dependency is the
#                       most recent stream still open whose priority is this one's or higher
#                       (0 when there is none)
#   note TEXT           how another fetch of this kind differed, or that it was not seen
# Placeholders the program fills in:
#   {{path}}    the request target (path and query)       {{host}}   host[:port] as in the URL
#   {{scheme}}  http or https                            {{origin}} the page's origin
#   {{referer}} the referring document's address (a stylesheet's for what it names), as
#             strict-origin-when-cross-origin gives it: the whole address without its fragment
#             on the same origin, the origin and "/" for another, nothing from https to http
#             (then the field is left out)
#   {{site}}    same-origin, same-site or cross-site, from the initiator to the target
# The priority field of HTTP/2 (u=N urgency, i incremental) is left out when it would say u=3
# without i. HTTP/1.1 requests carry no priority.
"""

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_table.py DIR")
    main(sys.argv[1])
