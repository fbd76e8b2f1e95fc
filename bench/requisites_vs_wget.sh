#!/bin/bash
# Fetching a page with everything a browser needs to show it: kurvane-measure
# --resources all against wget -p, on a generated site that nginx serves on
# loopback. Both speak the HTTP they speak by default (kurvane: a browser's
# requests over kept HTTP/1.1 connections, up to 6; wget: HTTP/1.1 with keep-alive
# on one connection).
#
# Default mode: a 1 MiB page with 300 requisites (stylesheets, one @import,
# url() backgrounds behind classes the page uses, scripts, img and srcset
# images, the font the text uses, an icon), 2-60 KB each. Runs, interleaved
# and in a rotating order each round: wget, kurvane-measure --parallel 1 (the
# default), --parallel $PARALLEL and --parallel 16;
# prints each round's times and the medians of the per-round ratios
# (goal: kurvane/wget at most 0.6).
#
# --large: a 32 MiB page with 2,000 distinct requisites; times kurvane-measure
# --parallel 1 (goal: under 10 s) with its peak memory from /usr/bin/time -v
# (goal: under 512 MiB), and wget -p once for reference.
#
# Every run is checked against nginx's access log: kurvane-measure must ask
# for exactly the page and its requisites, each once; wget at least for those
# (it also takes the srcset candidates a 400 px window leaves alone).
#   bench/requisites_vs_wget.sh [ROUNDS]           (default 9)
#   bench/requisites_vs_wget.sh --large [ROUNDS]   (default 3)
#   BUILD=dir, PORT=n, PARALLEL=n (default 6), MEASURE=another kurvane-measure
set -euo pipefail
cd "$(dirname "$0")/.."
large=""
if [ "${1:-}" = "--large" ]; then
    large=yes
    shift
fi
rounds="${1:-$([ -n "$large" ] && echo 3 || echo 9)}"
parallel="${PARALLEL:-6}"
. bench/common.sh
bench_packages nginx wget time  # all three are in scripts/setup
bench_prepare
measure="${MEASURE:-$measure}"
port="${PORT:-$(bench_free_port)}"
trap 'cd /; bench_stop_nginx; rm -rf "$work"' EXIT

if [ -n "$large" ]; then
    python3 bench/requisites_site.py "$work" $((32 << 20)) 2000
else
    python3 bench/requisites_site.py "$work" $((1 << 20)) 300
fi
chmod -R a+rX "$work/www"
find "$work/www" -type f -exec cat {} + > /dev/null  # in the page cache before the first run
page="http://127.0.0.1:$port/page.html"
requisites=$(($(wc -l < "$work/expected.txt") - 1))
bench_nginx "$work/www"
sort "$work/expected.txt" > "$work/expected.sorted"

# The time now in seconds, read without starting a process: starting one costs
# milliseconds here, which would be added to both sides and pull their ratio
# towards 1. (The locale may give the fraction a comma.)
now() { clock=${EPOCHREALTIME/[^0-9]/.}; }

# Runs one command with the access log emptied first; leaves the wall time in seconds in $seconds.
timed() {
    local start
    : > "$nginx_log"
    now
    start=$clock
    "$@"
    now
    seconds=$(awk -v a="$start" -v b="$clock" 'BEGIN { printf "%.3f", b - a }')
}

# Both run under ${under[@]} when set: /usr/bin/time, for the peak memory of the tool itself.
under=()
# Both are started the same way: straight from this shell, which is in $work (for header.cfg).
kurvane() { ${under[@]+"${under[@]}"} "$measure" --resources all "$@" "$page" > "$work/kurvane.out"; }
# wget as it is usually run for this (it asks for /robots.txt first, as it does by default).
wget_p() { ${under[@]+"${under[@]}"} wget -p -q --delete-after -P "$work/wget" "$page"; }

# The log of the run just made against the expected URIs. kurvane-measure: exactly those,
# each once, and as many fetches in its JSON; wget: at least those.
check_kurvane() {
    sort "$nginx_log" > "$work/got.sorted"
    if ! cmp -s "$work/got.sorted" "$work/expected.sorted"; then
        echo "kurvane-measure $* did not ask for the page and its $requisites requisites once each;" \
            "only expected (<) and only asked (>), first 20:" >&2
        diff "$work/expected.sorted" "$work/got.sorted" | grep '^[<>]' | head -n 20 >&2
        exit 1
    fi
}
check_wget() {
    sort -u "$nginx_log" > "$work/got.sorted"
    local missing
    missing=$(comm -23 "$work/expected.sorted" "$work/got.sorted" | wc -l)
    if [ "$missing" -ne 0 ]; then
        echo "wget -p left out $missing of the page and its requisites, such as:" >&2
        comm -23 "$work/expected.sorted" "$work/got.sorted" | head -n 5 >&2
        exit 1
    fi
    wget_requests=$(wc -l < "$nginx_log")
}

cd "$work"
# The first run says whether this kurvane-measure can do the job at all.
: > "$nginx_log"
if ! "$measure" --resources all --json "$page" > "$work/kurvane.json" 2> "$work/kurvane.err"; then
    if grep -q -- "resources" "$work/kurvane.err"; then
        echo "$measure does not take --resources all; build a tree that has it (BUILD=dir) or name one (MEASURE=file):" >&2
    else
        echo "kurvane-measure --resources all failed on $page:" >&2
    fi
    cat "$work/kurvane.err" >&2
    exit 1
fi
check_kurvane --json
fetches=$(python3 -c 'import json, sys; print(len(json.loads(sys.stdin.readline())["fetches"]))' < "$work/kurvane.json")
if [ "$fetches" -ne $((requisites + 1)) ]; then
    echo "kurvane-measure --json lists $fetches fetches; nginx served $((requisites + 1))" >&2
    exit 1
fi
: > "$nginx_log"
wget_p
check_wget
echo "load: $(uptime)"
echo "page $(stat -c %s "$work/www/page.html") bytes, $requisites requisites, $(du -sb "$work/www" | cut -f1) bytes on" \
    "the server; kurvane-measure asks for $fetches URIs, wget -p for $wget_requests"

if [ -n "$large" ]; then
    # Peak resident memory in KiB and wall seconds of one run under /usr/bin/time -v.
    measured() {
        local label="$1"
        shift
        under=(/usr/bin/time -v -o "$work/time.txt")
        timed "$@"
        under=()
        kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
        printf '%-34s %8s s %10s KiB\n' "$label" "$seconds" "$kib"
    }
    : > "$work/large.tsv"
    for round in $(seq "$rounds"); do
        measured "kurvane-measure --parallel 1 ($round)" kurvane --parallel 1
        check_kurvane --parallel 1
        printf '%s\t%s\n' "$seconds" "$kib" >> "$work/large.tsv"
    done
    measured "wget -p (once, for reference)" wget_p
    check_wget
    awk '{ if ($1 > s) s = $1; if ($2 > m) m = $2 }
         END { printf "kurvane-measure --parallel 1: slowest %.3f s (goal < 10), largest peak %d KiB = %.1f MiB (goal < 512)\n",
               s, m, m / 1024 }' "$work/large.tsv"
    echo "load: $(uptime)"
    exit 0
fi

# One round: the four runs in an order that turns by one each round, so none always goes first.
runs=(most wget one many)
run() {
    local args=()
    case "$1" in
        one) args=(--parallel 1) ;;
        many) args=(--parallel "$parallel") ;;
        most) args=(--parallel 16) ;;
    esac
    if [ "$1" = wget ]; then
        timed wget_p
        check_wget
    else
        timed kurvane "${args[@]}"
        check_kurvane "${args[@]}"
    fi
    wall[$1]=$seconds
}
declare -A wall
: > "$work/rounds.tsv"
printf '%5s %10s %12s %12s %12s\n' round wget "parallel 1" "parallel $parallel" "parallel 16"
for round in $(seq 0 $((rounds - 1))); do
    for i in 0 1 2 3; do
        run "${runs[(round + i) % 4]}"
    done
    printf '%5s %10s %12s %12s %12s\n' $((round + 1)) "${wall[wget]}" "${wall[one]}" "${wall[many]}" "${wall[most]}"
    printf '%s\t%s\t%s\t%s\n' "${wall[most]}" "${wall[wget]}" "${wall[one]}" "${wall[many]}" >> "$work/rounds.tsv"
done
ratio() { awk "{ print $1 }" "$work/rounds.tsv" | median; }
echo "(seconds of wall time; medians of the per-round ratios:)"
# shellcheck disable=SC2016  # awk's fields, not the shell's
printf 'kurvane --parallel %s/wget %.3f (goal <= 0.6); --parallel 1 (the default)/wget %.3f; --parallel 16/wget %.3f; --parallel %s/--parallel 1 %.3f\n' \
    "$parallel" "$(ratio '$4 / $2')" "$(ratio '$3 / $2')" "$(ratio '$1 / $2')" "$parallel" "$(ratio '$4 / $3')"
echo "load: $(uptime)"
