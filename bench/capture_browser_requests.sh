#!/bin/bash
# Watches which request header fields Debian's chromium sends for each kind of fetch, in order
# and letter case, over HTTP/1.1 (plain and over TLS) and over HTTP/2, on servers of our own:
#   http1, https1: bench/header_capture.py, which writes each request head byte for byte;
#   h2:            nghttpd -v (nghttp2-server), which prints every frame it receives, the
#                  HEADERS fields in the order decoded.
# The site is bench/browser_requests/site: one page that makes every kind of fetch (frameset.html
# for <frame>), with a few cross-origin ones to localhost. Each page is shown by a fresh chromium
# with a fresh profile, trusting a CA made here, as bench/chromium_visit.py shows it; in a window
# on Xvfb (xvfb), since a headless chromium names itself HeadlessChrome in User-Agent, which a
# person's browser does not (HEADLESS=1 to watch the headless one instead).
# Writes bench/browser_requests/raw-{http1,https1,h2}.txt, then resources/browser-requests.txt
# from them (bench/browser_requests/make_table.py).
#   bench/capture_browser_requests.sh      (SETTLE=s, default 3; HEADLESS=1; MODES="http1 https1 h2")
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
if ! command -v chromium > /dev/null; then
    echo "capture_browser_requests.sh needs Debian's chromium: apt-get install -y chromium" >&2
    exit 1
fi
bench_packages nghttp2-server libnss3-tools openssl fonts-liberation xvfb xauth
browser=(chromium "${bench_chromium_flags[@]}")
[ "${HEADLESS:-0}" = 1 ] || browser=(xvfb-run -a -s "-screen 0 1280x1024x24" chromium "${bench_chromium_flags[@]:1}")
settle="${SETTLE:-3}"
out=bench/browser_requests
work=$(mktemp -d); [ -n "${KEEP:-}" ] && echo "work folder: $work"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
bench_tls_files "$work/tls"
home=$(bench_chromium_home)
version=$(chromium --version 2> /dev/null)
pages=(cap/index.html cap/frameset.html)

visit() {
    local url="$1" profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    HOME="$home" timeout 120 python3 bench/chromium_visit.py "$url" 400 800 "$settle" -- \
        "${browser[@]}" --user-data-dir="$profile" > /dev/null 2> "$work/chromium.err" || {
        echo "chromium failed on $url:" >&2
        grep -v dbus "$work/chromium.err" | tail -n 20 >&2
        exit 1
    }
    rm -rf "$profile"
}

# One server mode: starts the server, shows each page, keeps what the server wrote.
capture() {
    local mode="$1" port log page
    port=$(bench_free_port)
    log="$work/$mode.log"
    rm -rf "$work/site"
    python3 bench/browser_requests/make_site.py "$work/site" "$port"
    case "$mode" in
        http1) setsid python3 bench/header_capture.py "$port" "$work/site" "$log" & server_pid=$! ;;
        https1) setsid python3 bench/header_capture.py "$port" "$work/site" "$log" \
            --tls "$work/tls/server.pem" "$work/tls/server.key" & server_pid=$! ;;
        h2) : > "$log"  # appended to, so that emptying it between pages works
            setsid stdbuf -oL -eL nghttpd -v -a 127.0.0.1 -d "$work/site" "$port" "$work/tls/server.key" "$work/tls/server.pem" \
            >> "$log" 2>&1 & server_pid=$! ;;
    esac
    sleep 0.5
    local scheme=https
    [ "$mode" = http1 ] && scheme=http
    {
        echo "# $version, $(date -u +%Y-%m-%d), bench/capture_browser_requests.sh, server: $mode on port $port"
        for page in "${pages[@]}"; do
            : > "$log"
            visit "$scheme://127.0.0.1:$port/$page"
            sleep 0.3
            echo
            echo "## page $page"
            if [ "$mode" = h2 ]; then
                # What the browser sent: the frames received, without the server's own lines.
                sed -e 's/\x1b\[[0-9;]*m//g' "$log" | awk '
                    /^\[id=[0-9]+\]/ { keep = ($0 ~ /^\[id=[0-9]+\] \[ *[0-9.]+\] recv /) }
                    !/^\[id=[0-9]+\]/ && !/^[ \t]/ { keep = 0 }
                    keep'
            else
                cat "$log"
            fi
        done
    } > "$out/raw-$mode.txt"
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
    server_pid=""
}

for mode in ${MODES:-http1 https1 h2}; do
    capture "$mode"
    echo "$out/raw-$mode.txt: $(grep -c -e '^### connection' -e 'recv HEADERS' "$out/raw-$mode.txt") requests"
done
python3 bench/browser_requests/make_table.py "$out" > resources/browser-requests.txt
echo "resources/browser-requests.txt: $(grep -c '^\[' resources/browser-requests.txt) kinds"
