# shellcheck shell=bash disable=SC2034,SC2154  # sourced: the caller sets work, port, measure and uses browser_pages
# Shared by browser_compare.sh and latency.sh: the pages of bench/browser_pages/ served by nginx
# (bench_site_nginx) behind the counting relay, loaded by chromium or by kurvane-measure, each
# run with a relay of its own. Needs common.sh sourced and $work set.

browser_pages=(blog/article.html news/index.html shop/product.html docs/guide/intro.html)

# The site under $work/www, the CA, the HOME whose NSS database trusts it, the command's folder.
browser_runs_prepare() {
    python3 bench/browser_www.py "$work/www"
    bench_tls_files "$work/tls"
    chromium_home=$(bench_chromium_home)
    mkdir -p "$work/run"
    printf 'GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n' > "$work/run/header.cfg"
}

# chromium_run SCHEME PAGE OUT [DELAY_MS]: a fresh chromium with a fresh profile shows the page
# through a new relay (400 x 800 CSS px, until the network is idle and SETTLE seconds more).
# Writes OUT.json (the relay's summary at that moment, before the browser is told to close),
# OUT.final.json (once it has closed), OUT.requests (nginx's lines for the run), OUT.netlog.json.
chromium_run() {
    local scheme="$1" page="$2" out="$3" delay="${4:-0}" profile
    bench_relay "$port" "$delay"
    profile=$(mktemp -d "$work/profile.XXXXXX")
    : > "$nginx_requests"
    : > "$nginx_log"
    HOME="$chromium_home" timeout 120 python3 bench/chromium_visit.py "$scheme://127.0.0.1:$relay_port/$page" \
        400 800 "${SETTLE:-1}" --at-idle "python3 bench/relay.py --send $relay_control summary $out.json > /dev/null" -- \
        chromium "${bench_chromium_flags[@]}" --user-data-dir="$profile" --log-net-log="$out.netlog.json" \
        > "$out.probe" 2> "$work/chromium.err" || {
        echo "chromium failed on $scheme $page:" >&2
        grep -v dbus "$work/chromium.err" | tail -n 20 >&2
        exit 1
    }
    bench_stop_relay "$out.final.json"
    sleep 0.3  # nginx logs a request as it ends
    cp "$nginx_requests" "$out.requests"
    cp "$nginx_log" "$out.uris"
    rm -rf "$profile"
}

# measure_run SCHEME PAGE OUT [DELAY_MS]: kurvane-measure --resources all --json through a new
# relay. Writes OUT.json (the relay's summary), OUT.measure.json (the command's), OUT.requests,
# OUT.status (its exit status).
measure_run() {
    local scheme="$1" page="$2" out="$3" delay="${4:-0}" status=0
    bench_relay "$port" "$delay"
    : > "$nginx_requests"
    : > "$nginx_log"
    (cd "$work/run" && timeout 120 "$measure" --resources all --cacert "$work/tls/ca.pem" --json \
        "$scheme://127.0.0.1:$relay_port/$page" > "$out.measure.json" 2> "$out.err") || status=$?
    echo "$status" > "$out.status"
    bench_stop_relay "$out.json"
    sleep 0.3
    cp "$nginx_requests" "$out.requests"
    cp "$nginx_log" "$out.uris"
}

# run_facts OUT: one line of figures from a run's files: bytes up, down, total; connections; those
# that carried a request (nginx's client port is the relay's upstream port); the time from the
# first connection's open to the last byte delivered to the client.
run_facts() {
    python3 - "$1" <<'PY'
import json, sys
out = sys.argv[1]
summary = json.load(open(out + ".json"))
ports = {}
for line in open(out + ".requests"):
    fields = line.split()
    if len(fields) >= 2:
        ports[int(fields[1])] = ports.get(int(fields[1]), 0) + 1
connections = summary["connections"]
carrying = sum(1 for c in connections if ports.get(c["upstream_port"]))
totals = summary["totals"]
print(totals["client_to_server"], totals["server_to_client"], totals["bytes"], len(connections), carrying,
      totals["last_byte_to_client"] if totals["last_byte_to_client"] is not None else 0)
PY
}
