#!/bin/bash
# Times kurvane-measure --no-images against curl on a 256 MiB page that nginx
# serves on loopback, in two nginx configurations (sendfile; sendfile with
# tcp_nopush), interleaved pair by pair, and reports per configuration the
# median of the per-pair ratios kurvane/curl, and the peak memory of
# kurvane-measure for a 1 MiB and the 256 MiB page.
#   bench/measure_vs_curl.sh [PAIRS]      (default 9; BUILD=dir, PORT=n, MEASURE=another kurvane-measure)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs="${1:-9}"
. bench/common.sh
bench_packages nginx hyperfine curl jq time
bench_prepare
curl_args="--http1.0"  # the same protocol as header.cfg's request
measure="${MEASURE:-$measure}"  # another build of kurvane-measure to compare

port="${PORT:-$(bench_free_port)}"
trap 'bench_stop_nginx; rm -rf "$work"' EXIT

# Page text without zero bytes; nginx's workers may run as another user, so the pages are readable by all.
mkdir -p "$work/www"
head -c $((256 << 20)) < <(yes '<p>Kurvane measures what a page costs, packet by packet.</p>') > "$work/www/page.bin"
head -c $((1 << 20)) "$work/www/page.bin" > "$work/www/small.bin"
chmod a+rx "$work" "$work/www"
chmod a+r "$work/www/"*.bin
cat "$work/www/page.bin" > /dev/null  # in the page cache before the first timing

# Both clients must have received the same bytes, or the timings compare different work.
check_counts() {
    local kurvane curl
    kurvane=$(cd "$work" && "$measure" --json --no-images --port "$port" 127.0.0.1/page.bin | jq -r .received)
    curl=$(curl -s -o /dev/null --http1.0 -w '%{size_header} %{size_download}' "http://127.0.0.1:$port/page.bin" |
        awk '{ print $1 + $2 }')
    if [ "$kurvane" != "$curl" ]; then
        echo "kurvane-measure received $kurvane bytes, curl $curl" >&2
        exit 1
    fi
}

# Prints one row of the table from $work/pairs.tsv.
row() {
    local wall cpu kw cw
    wall=$(awk '{ print $1 / $2 }' "$work/pairs.tsv" | median)
    cpu=$(awk '{ print ($4 > 0) ? $3 / $4 : 0 }' "$work/pairs.tsv" | median)
    kw=$(cut -f1 "$work/pairs.tsv" | median)
    cw=$(cut -f2 "$work/pairs.tsv" | median)
    printf '%-28s %5s %12.3f %10.3f %12.3f %11.3f\n' "$1" "$pairs" "$kw" "$cw" "$wall" "$cpu"
}

configurations=("sendfile on;" "sendfile on; tcp_nopush on;")
echo "load: $(uptime)"
printf '%-28s %5s %12s %10s %12s %11s\n' "nginx" "pairs" "kurvane s" "curl s" "wall ratio" "cpu ratio"
for options in "${configurations[@]}"; do
    bench_nginx "$work/www" "$options"
    check_counts
    : > "$work/pairs.tsv"
    for _ in $(seq "$pairs"); do pair page.bin --no-images >> "$work/pairs.tsv"; done
    row "$options"
    if [ "$options" = "${configurations[0]}" ]; then
        small_kib=$(peak_kib small.bin --no-images)
        big_kib=$(peak_kib page.bin --no-images)
    fi
    bench_stop_nginx
done
echo "(median per pair of kurvane/curl; kurvane s and curl s are the medians of each alone)"
printf 'peak resident memory of kurvane-measure: 1 MiB page %s KiB, 256 MiB page %s KiB\n' "$small_kib" "$big_kib"
echo "load: $(uptime)"
