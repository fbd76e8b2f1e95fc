#!/bin/bash
# Parallel jobs: 500 pages on a loopback server that answers each connection after
# 20 ms, as a distant server would. Times kurvane-measure -i LIST with --jobs 1 and
# --jobs 8, and curl under xargs -P 8 on the same list, in interleaved rounds, and
# reports the medians: the speed-up of 8 jobs over 1 (goal: at least 6) and the
# ratio of 8 jobs to curl's (goal: at most 1).
#   bench/jobs.sh [ROUNDS]      (default 5; BUILD=dir, PAGES=n, LATENCY_MS=n)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
pages="${PAGES:-500}"
latency="${LATENCY_MS:-20}"
. bench/common.sh
bench_packages hyperfine curl jq
bench_prepare
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

for i in $(seq 0 $((pages - 1))); do
    head -c $((4000 + i * 7)) /dev/zero | tr '\0' 'p' > "$work/page$i.html"
    echo "127.0.0.1/page$i.html" >> "$work/addresses.txt"
    echo "http://127.0.0.1:$port/page$i.html" >> "$work/urls.txt"
done
"$server" "$work" "$port" "$latency" & server_pid=$!
sleep 0.3

# The same bytes either way, before anything is timed.
one=$(cd "$work" && "$measure" --no-images --json --port "$port" -i addresses.txt | md5sum)
eight=$(cd "$work" && "$measure" --no-images --json --jobs 8 --port "$port" -i addresses.txt | md5sum)
[ "$one" = "$eight" ] || { echo "jobs: --jobs 8 printed other output than --jobs 1" >&2; exit 1; }

time_once() {
    (cd "$work" && hyperfine -N --runs 1 --export-json "$work/t.json" --style none "$1" >/dev/null 2>&1)
    jq -r '.results[0].mean' "$work/t.json"
}
: > "$work/rounds.tsv"
for _ in $(seq "$rounds"); do
    j1=$(time_once "$measure --no-images --port $port -i addresses.txt")
    j8=$(time_once "$measure --no-images --jobs 8 --port $port -i addresses.txt")
    c8=$(time_once "sh -c 'xargs -P 8 -n 1 curl -s -o /dev/null --http1.0 < urls.txt'")
    printf '%s\t%s\t%s\n' "$j1" "$j8" "$c8" >> "$work/rounds.tsv"
done
speedup=$(awk '{ print $1 / $2 }' "$work/rounds.tsv" | median)
versus=$(awk '{ print $2 / $3 }' "$work/rounds.tsv" | median)
printf 'jobs: %s pages, %s ms latency, %s rounds; median --jobs 1 %.2f s, --jobs 8 %.2f s, curl xargs -P 8 %.2f s\n' \
    "$pages" "$latency" "$rounds" "$(cut -f1 "$work/rounds.tsv" | median)" "$(cut -f2 "$work/rounds.tsv" | median)" \
    "$(cut -f3 "$work/rounds.tsv" | median)"
printf 'jobs: median speed-up of --jobs 8 over --jobs 1: %.2f (goal >= 6); --jobs 8 / curl xargs -P 8: %.3f (goal <= 1)\n' \
    "$speedup" "$versus"
