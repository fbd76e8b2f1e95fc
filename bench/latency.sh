#!/bin/bash
# How long kurvane-measure --resources all takes for the HTTPS pages of bench/browser_pages/
# against Chromium's load of them, over a 40 ms round trip: the counting relay (bench/relay.py)
# holds each chunk 20 ms each way. Both are timed by the relay's clock, from the first
# connection's open to the last byte delivered to the client (Chromium's at the moment the
# network went idle, before it is told to close). Runs alternate, N of each per page.
# Prints the medians per page and their ratio (kurvane / chromium).
#   bench/latency.sh [N]      (default 5; BUILD=dir, default build-release; DELAY=ms each way)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/browser_runs.sh
if ! command -v chromium > /dev/null; then
    echo "latency.sh needs Debian's chromium: apt-get install -y chromium" >&2
    exit 1
fi
bench_packages nginx libnss3-tools openssl fonts-liberation
runs="${1:-5}"
delay="${DELAY:-20}"
measure="$(cd "${BUILD:-build-release}" && pwd)/cli/kurvane-measure"
work=$(mktemp -d)
nginx_pid=""
relay_pid=""
trap 'bench_stop_relay; bench_stop_nginx; rm -rf "$work"' EXIT
browser_runs_prepare
port=$(bench_free_port)
bench_site_nginx https "$work/www"

elapsed() { run_facts "$1" | awk '{ print $6 }'; }

printf '%-22s | %9s %9s | %6s   (%s runs each, %s ms each way)\n' page chromium kurvane ratio "$runs" "$delay"
for page in "${browser_pages[@]}"; do
    : > "$work/chromium.times"
    : > "$work/kurvane.times"
    for i in $(seq "$runs"); do
        chromium_run https "$page" "$work/c$i" "$delay"
        elapsed "$work/c$i" >> "$work/chromium.times"
        measure_run https "$page" "$work/k$i" "$delay"
        [ "$(cat "$work/k$i.status")" = 0 ] || echo "kurvane-measure exit $(cat "$work/k$i.status") on $page" >&2
        elapsed "$work/k$i" >> "$work/kurvane.times"
    done
    c=$(median < "$work/chromium.times")
    k=$(median < "$work/kurvane.times")
    printf '%-22s | %8.3fs %8.3fs | %6.3f\n' "$page" "$c" "$k" "$(awk -v k="$k" -v c="$c" 'BEGIN { print k / c }')"
done
