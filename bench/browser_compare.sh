#!/bin/bash
# Which requests a real browser makes for the pages in bench/browser_pages/ (a
# blog article, a news front page, a shop product page, a documentation page),
# served by nginx on loopback, and, with BUILD=dir, how kurvane-measure
# --resources all differs from it.
#
# Needs Debian's chromium package (apt-get install -y chromium), which is only
# for this comparison and so not in scripts/setup.
#
# Each page is shown twice, each time by a fresh chromium with a fresh profile,
# and the request URIs are taken from nginx's access log:
#   emulated: a viewport of exactly 400 x 800 CSS px at scale 1, set over the
#             DevTools protocol (bench/chromium_visit.py), loaded in real time
#             until the network is idle, then SETTLE seconds more (default 2);
#   window:   chromium --window-size=400,800 --virtual-time-budget=5000
#             --dump-dom; chromium keeps windows at least 500 px wide, so this
#             viewport is wider (each page prints what it got).
# Writes both sets per page to bench/browser_pages/chromium-sets.txt (OUT=file
# for another place). With BUILD=dir, also runs dir/cli/kurvane-measure
# --resources all --json on each page and prints the URIs only chromium
# (emulated) asked for and those only kurvane-measure asked for.
#   bench/browser_compare.sh      (BUILD=dir, PORT=n, OUT=file, SETTLE=s)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
if ! command -v chromium > /dev/null; then
    echo "browser_compare.sh needs Debian's chromium: apt-get install -y chromium" >&2
    exit 1
fi
bench_packages nginx  # in scripts/setup
pages=(blog/article.html news/index.html shop/product.html docs/guide/intro.html)
out="${OUT:-bench/browser_pages/chromium-sets.txt}"
settle="${SETTLE:-2}"
font=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf  # fonts-liberation comes with chromium
work=$(mktemp -d)
nginx_pid=""
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
port="${PORT:-$(bench_free_port)}"

# The pages, and in place of the pictures and fonts they name, small real ones: a browser that
# cannot decode a font tries the next source, so broken stand-ins would change what it asks for.
cp -r bench/browser_pages "$work/www"
rm -f "$work/www/chromium-sets.txt" "$work/www/placeholders.txt"
python3 - "$work/www" bench/browser_pages/placeholders.txt "$font" <<'PY'
import os, shutil, struct, sys, zlib

root, listing, font = sys.argv[1:4]


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes((x * 7 + y * 3) & 255 for x in range(width * 3)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


svg = b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/></svg>\n'
for line in open(listing, encoding="utf-8"):
    if not line.strip() or line.startswith("#"):
        continue
    kind, path = line.rstrip("\n").split(" ", 1)
    target = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if kind == "font":
        shutil.copyfile(font, target)
    else:
        with open(target, "wb") as file:
            file.write(svg if kind == "svg" else png(32, 32))
PY
chmod -R a+rX "$work/www"
bench_nginx "$work/www"

# shellcheck disable=SC2054  # the comma is in the window size
chromium_flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --window-size=400,800)

# The URIs nginx logged since the log was last emptied, sorted, each once; "(N times)" after one asked for more.
logged_set() {
    sleep 0.5  # requests cut off as the browser quits are logged as they end
    LC_ALL=C sort "$nginx_log" | uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); print (n > 1) ? $0 " (" n " times)" : $0 }' | LC_ALL=C sort
}

# Shows one page with a fresh profile; its request set goes to $work/MODE.set, the viewport line to $work/MODE.probe.
visit() {
    local mode="$1" page="$2" profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    : > "$nginx_log"
    if [ "$mode" = emulated ]; then
        timeout 120 python3 bench/chromium_visit.py "http://127.0.0.1:$port/$page" 400 800 "$settle" -- \
            chromium "${chromium_flags[@]}" --user-data-dir="$profile" > "$work/$mode.probe" 2> "$work/chromium.err"
    else
        timeout 120 chromium "${chromium_flags[@]}" --user-data-dir="$profile" --virtual-time-budget=5000 \
            --dump-dom "http://127.0.0.1:$port/$page" 2> "$work/chromium.err" |
            sed -n 's/.*<p id="viewport-probe">\([^<]*\)<.*/\1/p' > "$work/$mode.probe"
    fi
    logged_set > "$work/$mode.set"
    rm -rf "$profile"
    if [ ! -s "$work/$mode.set" ]; then
        echo "chromium ($mode) asked nothing for $page:" >&2
        grep -v dbus "$work/chromium.err" | tail -n 20 >&2
        exit 1
    fi
}

# kurvane-measure from BUILD, if that one takes --resources; otherwise say why not and leave it out.
measure=""
if [ -n "${BUILD:-}" ]; then
    measure="$(cd "$BUILD" && pwd)/cli/kurvane-measure"
    mkdir -p "$work/run"
    printf 'GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n' > "$work/run/header.cfg"
    if ! (cd "$work/run" && "$measure" --resources all --json "http://127.0.0.1:$port/${pages[0]}" > /dev/null 2> "$work/kurvane.err"); then
        if grep -q -- "resources" "$work/kurvane.err"; then
            echo "$measure does not take --resources all yet; chromium's sets only." >&2
            measure=""
        fi
    fi
fi

{
    echo "# Request URIs headless $(chromium --version 2> /dev/null) made for each page in bench/browser_pages/,"
    echo "# as nginx logged them; written by bench/browser_compare.sh on $(date -u +%Y-%m-%d)."
    echo "# emulated: a 400 x 800 CSS px viewport at scale 1 over the DevTools protocol, real time until the network"
    echo "#           is idle, then $settle s more."
    echo "# window:   --window-size=400,800 --virtual-time-budget=5000 --dump-dom; only how it differs is listed."
    echo "# Each set is sorted; \"(N times)\" marks a URI asked for more than once."
} > "$work/sets.txt"
for page in "${pages[@]}"; do
    visit emulated "$page"
    visit window "$page"
    {
        echo
        echo "## $page"
        echo "emulated: $(cat "$work/emulated.probe")"
        sed 's/^/  /' "$work/emulated.set"
        echo "window: $(cat "$work/window.probe")"
        LC_ALL=C comm -23 "$work/window.set" "$work/emulated.set" | sed 's/^/  only window: /'
        LC_ALL=C comm -13 "$work/window.set" "$work/emulated.set" | sed 's/^/  only emulated: /'
    } >> "$work/sets.txt"

    if [ -n "$measure" ]; then
        : > "$nginx_log"
        status=0
        (cd "$work/run" && "$measure" --resources all --json "http://127.0.0.1:$port/$page" > "$work/kurvane.json") ||
            status=$?
        logged_set > "$work/kurvane.set"
        fetches=$(python3 -c 'import json, sys; print(len(json.loads(sys.stdin.readline())["fetches"]))' \
            < "$work/kurvane.json" || echo "no JSON")
        echo "== $page: kurvane-measure exit $status, $fetches fetches in its JSON, $(wc -l < "$work/kurvane.set") URIs logged"
        LC_ALL=C comm -23 "$work/emulated.set" "$work/kurvane.set" | sed 's/^/  only chromium: /'
        LC_ALL=C comm -13 "$work/emulated.set" "$work/kurvane.set" | sed 's/^/  only kurvane:  /'
    fi
done
cp "$work/sets.txt" "$out"
cat "$out"
