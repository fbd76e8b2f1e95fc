#!/bin/bash
# What a real browser puts on the wire for the pages in bench/browser_pages/ (a blog article, a
# news front page, a shop product page, a documentation page), and, with BUILD=dir, how
# kurvane-measure --resources all compares: bytes, connections and the URLs asked for.
#
# Each page is served by nginx on loopback twice: over HTTPS (HTTP/2 and HTTP/1.1 by ALPN,
# TLS 1.3 with tickets) and over plain HTTP/1.1, both with gzip (bench_site_nginx), behind the
# counting relay (bench/relay.py). Each load has a relay of its own:
#   chromium: Debian's chromium, headless, fresh profile and a HOME whose NSS database trusts
#             the CA made here (no certificate error is ignored), a viewport of 400 x 800 CSS px
#             (bench/chromium_visit.py) until the network is idle and SETTLE s more (default 1);
#             its bytes are the relay's count then, before the browser is told to close;
#   kurvane:  dir/cli/kurvane-measure --resources all --cacert CA --json, header.cfg in its
#             working folder; the relay's count once it has exited, and the bytes it reports.
# Prints a table per scheme and page, then the URIs only one side asked for; writes chromium's
# URI sets (HTTPS) to bench/browser_pages/chromium-sets.txt (OUT=file for another place) and
# keeps each run's files in KEEP=dir if given (relay summaries, nginx lines, chromium's net log).
#   bench/browser_compare.sh      (BUILD=dir, OUT=file, SETTLE=s, KEEP=dir)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/browser_runs.sh
if ! command -v chromium > /dev/null; then
    echo "browser_compare.sh needs Debian's chromium: apt-get install -y chromium" >&2
    exit 1
fi
bench_packages nginx libnss3-tools openssl fonts-liberation
out="${OUT:-bench/browser_pages/chromium-sets.txt}"
work=$(mktemp -d)
nginx_pid=""
relay_pid=""
trap 'bench_stop_relay; bench_stop_nginx; rm -rf "$work"' EXIT
browser_runs_prepare

# kurvane-measure from BUILD, if that one takes --resources all; otherwise say why not and leave it out.
measure=""
if [ -n "${BUILD:-}" ]; then
    measure="$(cd "$BUILD" && pwd)/cli/kurvane-measure"
    if "$measure" --resources all --json "http://127.0.0.1:1/" 2>&1 | grep -q -- "--resources"; then
        echo "$measure does not take --resources all yet; chromium only." >&2
        measure=""
    fi
fi

# URIs nginx logged in a run, sorted, each once; "(N times)" after one asked for more.
uri_set() {
    LC_ALL=C sort "$1" | uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); print (n > 1) ? $0 " (" n " times)" : $0 }' |
        LC_ALL=C sort
}

{
    echo "# Request URIs headless $(chromium --version 2> /dev/null) made for each page in bench/browser_pages/,"
    echo "# over HTTPS (HTTP/2), as nginx logged them; written by bench/browser_compare.sh on $(date -u +%Y-%m-%d)."
    echo "# A 400 x 800 CSS px viewport at scale 1 over the DevTools protocol, real time until the network"
    echo "# is idle, then ${SETTLE:-1} s more. Each set is sorted; \"(N times)\" marks a URI asked for more than once."
} > "$work/sets.txt"
printf '%-6s %-22s | %9s %5s | %9s %9s %5s | %6s %6s\n' scheme page chromium conns \
    kurvane "(relay)" conns ratio told > "$work/table.txt"
: > "$work/differences.txt"
for scheme in https http; do
    port=$(bench_free_port)
    bench_site_nginx "$scheme" "$work/www"
    for page in "${browser_pages[@]}"; do
        name="$scheme-${page%%/*}"
        chromium_run "$scheme" "$page" "$work/$name-chromium"
        read -r _ _ c_total c_conns c_used _ < <(run_facts "$work/$name-chromium")
        uri_set "$work/$name-chromium.uris" > "$work/$name-chromium.set"
        if [ "$scheme" = https ]; then
            { echo; echo "## $page"; cat "$work/$name-chromium.probe"; sed 's/^/  /' "$work/$name-chromium.set"; } \
                >> "$work/sets.txt"
        fi
        k_told="-" k_total="-" k_conns="-" ratio="-" told="-"
        if [ -n "$measure" ]; then
            measure_run "$scheme" "$page" "$work/$name-kurvane"
            read -r _ _ k_total k_conns k_used _ < <(run_facts "$work/$name-kurvane")
            k_conns="$k_conns/$k_used"
            k_told=$(jq -r '.total // "-"' "$work/$name-kurvane.measure.json" 2> /dev/null || echo "-")
            ratio=$(awk -v k="$k_total" -v c="$c_total" 'BEGIN { printf "%.3f", k / c }')
            told=$(awk -v t="$k_told" -v k="$k_total" 'BEGIN { printf (t ~ /^[0-9]+$/) ? "%.3f" : "-", t / k }')
            uri_set "$work/$name-kurvane.uris" > "$work/$name-kurvane.set"
            {
                echo "== $scheme $page: kurvane-measure exit $(cat "$work/$name-kurvane.status")"
                LC_ALL=C comm -23 "$work/$name-chromium.set" "$work/$name-kurvane.set" | sed 's/^/  only chromium: /'
                LC_ALL=C comm -13 "$work/$name-chromium.set" "$work/$name-kurvane.set" | sed 's/^/  only kurvane:  /'
            } >> "$work/differences.txt"
        fi
        printf '%-6s %-22s | %9s %5s | %9s %9s %5s | %6s %6s\n' "$scheme" "$page" "$c_total" "$c_conns/$c_used" \
            "$k_told" "$k_total" "$k_conns" "$ratio" "$told" >> "$work/table.txt"
    done
    bench_stop_nginx
done
cp "$work/sets.txt" "$out"
if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP"
    cp "$work"/*-chromium.* "$work"/*-kurvane.* "$KEEP"/ 2> /dev/null || true
fi
echo "Bytes on the wire, both ways, as the relay counted them; conns: connections/those that carried a request."
echo "kurvane: what kurvane-measure reported; ratio: kurvane's relay count / chromium's; told: reported / relay."
cat "$work/table.txt"
[ -s "$work/differences.txt" ] && { echo; cat "$work/differences.txt"; }
exit 0
