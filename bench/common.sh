# Shared by the benchmark scripts: packages, a Release build, the loopback file
# server, and interleaved timing of kurvane-measure against curl.
# The caller sets: port, pairs (for run_pairs); it gets: measure, server, work.

. scripts/packages.sh

bench_packages() {
    local need="" p
    for p in "$@"; do
        package_installed "$p" || need="$need $p"
    done
    if [ -n "$need" ]; then
        apt_install $need >/dev/null
    fi
}

# Builds kurvane-measure and the file server into ${BUILD:-build-release}; makes the work folder.
# Only those two targets, with two jobs: the machine is shared. A new build folder
# leaves the tests and the windows out; an existing one keeps its choices.
bench_prepare() {
    local build="${BUILD:-build-release}" fresh=()
    [ -f "$build/CMakeCache.txt" ] || fresh=(-DKURVANE_TESTS=OFF -DKURVANE_GUI=OFF)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${fresh[@]}" >/dev/null
    cmake --build "$build" --target kurvane-measure kurvane_file_server -j 2 >/dev/null
    build=$(cd "$build" && pwd)  # an absolute path, since the runs change folder
    measure="$build/cli/kurvane-measure"
    server="$build/bench/kurvane_file_server"
    work=$(mktemp -d)
    server_pid=""
    trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT
    printf 'GET &Resource& HTTP/1.0\r\nHost: &HostandPort&\r\n' > "$work/header.cfg"
}

# The servers run in a session of their own, as a service does. In the shell's
# session the kernel's per-session scheduling group would make a server share
# one CPU share with the client being timed: a client with many threads would
# starve the server it waits for, which says nothing of either.
bench_serve() {
    setsid "$server" "$work" "$port" & server_pid=$!
    sleep 0.3
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One pair: kurvane-measure, then curl of the page alone (with $curl_args), each timed once by hyperfine.
# Prints: kurvane_wall curl_wall kurvane_cpu curl_cpu
pair() {
    local page="$1" args="$2"
    (cd "$work" && hyperfine -N --runs 1 --export-json "$work/pair.json" --style none \
        "$measure $args --port $port 127.0.0.1/$page" \
        "curl -s -o /dev/null ${curl_args:-} http://127.0.0.1:$port/$page" >/dev/null 2>&1)
    jq -r '[.results[0].mean, .results[1].mean, .results[0].user + .results[0].system,
            .results[1].user + .results[1].system] | @tsv' "$work/pair.json"
}

run_pairs() {
    local page="$1" args="$2" label="$3"
    : > "$work/pairs.tsv"
    (cd "$work" && "$measure" $args --port "$port" "127.0.0.1/$page" >/dev/null)  # warm the page cache
    for _ in $(seq "$pairs"); do pair "$page" "$args" >> "$work/pairs.tsv"; done
    local wall cpu kw cw
    wall=$(awk '{ print $1 / $2 }' "$work/pairs.tsv" | median)
    cpu=$(awk '{ print ($4 > 0) ? $3 / $4 : 0 }' "$work/pairs.tsv" | median)
    kw=$(cut -f1 "$work/pairs.tsv" | median)
    cw=$(cut -f2 "$work/pairs.tsv" | median)
    printf '%s: %s pairs; median wall kurvane %.3f s, curl %.3f s; median ratio wall %.3f, cpu %.3f\n' \
        "$label" "$pairs" "$kw" "$cw" "$wall" "$cpu"
}

# Peak resident memory in KiB of one kurvane-measure run: peak_kib PAGE [ARGS...]
peak_kib() {
    local page="$1"
    shift
    (cd "$work" && /usr/bin/time -f %M "$measure" "$@" --port "$port" "127.0.0.1/$page" 2>&1 >/dev/null | tail -n 1)
}

bench_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx on 127.0.0.1:$port serving ROOT with the usual content types, in the foreground of a
# background job, everything it writes under $work/nginx. The access log has each request's URI
# on a line of its own, written as the request ends, so a caller can empty it and count a run;
# requests.log has, per request: nginx's connection number, the client's port, the protocol,
# whether TLS resumed a session ("r" or "."), the status, the bytes sent and the URI.
# OPTIONS: more http-level directives ("sendfile on;"); LISTEN: more listen parameters
# ("ssl http2"); SERVER: more server-level directives.
bench_nginx() {
    local root="$1" options="${2:-}" listen="${3:-}" server_options="${4:-}" dir="$work/nginx" _
    mkdir -p "$dir/tmp"
    chmod a+rx "$work"  # the workers may run as another user
    cat > "$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
    include /etc/nginx/mime.types;
    types { application/manifest+json webmanifest; }
    default_type application/octet-stream;
    log_format uri '\$request_uri';
    log_format detail '\$connection \$remote_port \$server_protocol \$ssl_session_reused \$status \$bytes_sent \$request_uri';
    access_log $dir/access.log uri;
    access_log $dir/requests.log detail;
    keepalive_requests 100000;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    $options
    server {
        listen 127.0.0.1:$port $listen;
        root $root;
        $server_options
    }
}
CONF
    # In a session of its own, as bench_serve's server (setsid does not fork here: a
    # background job of a script leads no process group, so $! is nginx itself).
    setsid nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' & nginx_pid=$!
    nginx_log="$dir/access.log"
    nginx_requests="$dir/requests.log"
    for _ in $(seq 50); do
        # A connection without a request: nginx answers and logs nothing.
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nginx did not answer on port $port:" >&2
    cat "$dir/error.log" >&2
    exit 1
}

# A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it, made
# afresh under DIR: DIR/ca.pem, DIR/server.pem (the chain nginx sends: the server's certificate
# alone, as the CA is a root), DIR/server.key.
bench_tls_files() {
    local dir="$1"
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
        -subj "/CN=Kurvane bench CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2> /dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
        -subj "/CN=127.0.0.1" 2> /dev/null
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" > "$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -out "$dir/server.pem" -days 30 -extfile "$dir/server.ext" 2> /dev/null
}

# Text types a site compresses; text/html nginx always includes.
bench_gzip_types="text/css application/javascript image/svg+xml application/json application/manifest+json"

# The two sites the browser comparison serves ROOT as, on 127.0.0.1:$port:
#   https: TLS 1.2 and 1.3 with session tickets, HTTP/2 and HTTP/1.1 offered by ALPN, with a
#          certificate from bench_tls_files in $work/tls (trust $work/tls/ca.pem);
#   http:  plain HTTP/1.1 with keep-alive.
# Both compress the text types with gzip, as sites commonly do.
bench_site_nginx() {
    local scheme="$1" root="$2"
    local options="gzip on; gzip_vary on; gzip_types $bench_gzip_types; keepalive_timeout 75s;"
    if [ "$scheme" = https ]; then
        [ -f "$work/tls/server.pem" ] || bench_tls_files "$work/tls"
        bench_nginx "$root" "$options" "ssl http2" "ssl_certificate $work/tls/server.pem;
        ssl_certificate_key $work/tls/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_tickets on;
        ssl_session_cache shared:bench:1m;
        ssl_session_timeout 1h;"
    else
        bench_nginx "$root" "$options"
    fi
}

# A fresh HOME for chromium whose NSS database trusts $work/tls/ca.pem, as a user's trusted root;
# chromium on Linux takes locally trusted roots from there. Prints the HOME.
bench_chromium_home() {
    local home
    home=$(mktemp -d "$work/home.XXXXXX")
    mkdir -p "$home/.pki/nssdb"
    certutil -d "sql:$home/.pki/nssdb" -N --empty-password
    certutil -d "sql:$home/.pki/nssdb" -A -n "Kurvane bench CA" -t "C,," -i "$work/tls/ca.pem"
    echo "$home"
}

bench_stop_nginx() {
    if [ -n "${nginx_pid:-}" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
}


# The counting relay (bench/relay.py) on a free port in front of 127.0.0.1:TARGET, holding each
# chunk DELAY ms each way (default 0); sets relay_port, relay_control, relay_pid. In a session of
# its own, as the servers.
bench_relay() {
    local target="$1" delay="${2:-0}" _
    relay_port=$(bench_free_port)
    relay_control=$(mktemp -u "$work/relay.XXXXXX")
    setsid python3 bench/relay.py --listen "$relay_port" --target "127.0.0.1:$target" \
        --control "$relay_control" --delay "$delay" --head 2048 & relay_pid=$!
    for _ in $(seq 100); do
        [ -S "$relay_control" ] && return 0
        sleep 0.05
    done
    echo "the relay did not start" >&2
    exit 1
}

# Tells the relay: bench_relay_say mark NAME | summary FILE | stop FILE.
bench_relay_say() {
    python3 bench/relay.py --send "$relay_control" "$@" > /dev/null
}

bench_stop_relay() {
    if [ -n "${relay_pid:-}" ]; then
        bench_relay_say stop "${1:-}" || kill "$relay_pid" 2>/dev/null || true
        wait "$relay_pid" 2>/dev/null || true
        relay_pid=""
    fi
}

# Chromium as root, headless, with nothing of its own on the network (the closed network refuses
# those connections anyway, and they would be counted).
# shellcheck disable=SC2034  # used by the scripts that source this file
bench_chromium_flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync)
