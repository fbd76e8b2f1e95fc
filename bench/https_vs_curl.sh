#!/bin/bash
# Times kurvane-measure against curl on a 256 MiB page over TLS on loopback,
# served by nginx with a certificate made here, interleaved pair by pair; reports
# the median ratios and the peak memory for a 1 MiB and a 256 MiB page.
#   bench/https_vs_curl.sh [PAIRS]      (default 9; BUILD=dir, PORT=n)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs="${1:-9}"
port="${PORT:-18443}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
. bench/common.sh
bench_packages hyperfine curl jq time nginx openssl
bench_prepare

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/www" "$work/nginx"
head -c $((256 << 20)) < <(yes '<p>Kurvane measures what a page costs, packet by packet.</p>') > "$work/www/big.html"
head -c $((1 << 20)) "$work/www/big.html" > "$work/www/mid.html"
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    default_type text/html;
    sendfile on;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $work/cert.pem;
        ssl_certificate_key $work/key.pem;
        root $work/www;
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" & server_pid=$!
sleep 0.5

url="https://127.0.0.1:$port"
(cd "$work" && "$measure" --no-images --cacert "$work/cert.pem" "$url/big.html" >/dev/null)  # checks the certificate, warms the cache
: > "$work/pairs.tsv"
for _ in $(seq "$pairs"); do
    (cd "$work" && hyperfine -N --runs 1 --export-json "$work/pair.json" --style none \
        "$measure --no-images -k $url/big.html" "curl -k -s -o /dev/null $url/big.html" >/dev/null 2>&1)
    jq -r '[.results[0].mean, .results[1].mean, .results[0].user + .results[0].system,
            .results[1].user + .results[1].system] | @tsv' "$work/pair.json" >> "$work/pairs.tsv"
done
printf '256 MiB page over TLS: %s pairs; median wall kurvane %.3f s, curl %.3f s; median ratio wall %.3f, cpu %.3f\n' \
    "$pairs" "$(cut -f1 "$work/pairs.tsv" | median)" "$(cut -f2 "$work/pairs.tsv" | median)" \
    "$(awk '{ print $1 / $2 }' "$work/pairs.tsv" | median)" \
    "$(awk '{ print ($4 > 0) ? $3 / $4 : 0 }' "$work/pairs.tsv" | median)"

peak() { (cd "$work" && /usr/bin/time -f %M "$measure" --no-images -k "$url/$1" 2>&1 >/dev/null | tail -n 1); }
big=$(peak big.html)
mid=$(peak mid.html)
printf 'peak resident memory of kurvane-measure over TLS: 256 MiB page %s KiB, 1 MiB page %s KiB, difference %s KiB\n' \
    "$big" "$mid" "$((big - mid))"
