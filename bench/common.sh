# Shared by the benchmark scripts: packages, a Release build, the loopback file
# server, and interleaved timing of kurvane-measure against curl.
# The caller sets: port, pairs (for run_pairs); it gets: measure, server, work.

bench_packages() {
    local need="" p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need="$need $p"
    done
    if [ -n "$need" ]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
    fi
}

# Builds kurvane-measure and the file server into ${BUILD:-build-release}; makes the work folder.
# Only those two targets, with two jobs: the machine is shared. A new build folder
# leaves the tests out; an existing one keeps its choice.
bench_prepare() {
    local build="${BUILD:-build-release}" tests=()
    [ -f "$build/CMakeCache.txt" ] || tests=(-DKURVANE_TESTS=OFF)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKURVANE_GUI=OFF "${tests[@]}" >/dev/null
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
# on a line of its own, written as the request ends, so a caller can empty it and count a run.
# OPTIONS: more http-level directives ("sendfile on;").
bench_nginx() {
    local root="$1" options="${2:-}" dir="$work/nginx" _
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
    access_log $dir/access.log uri;
    keepalive_requests 100000;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    $options
    server {
        listen 127.0.0.1:$port;
        root $root;
    }
}
CONF
    # In a session of its own, as bench_serve's server (setsid does not fork here: a
    # background job of a script leads no process group, so $! is nginx itself).
    setsid nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' & nginx_pid=$!
    nginx_log="$dir/access.log"
    for _ in $(seq 50); do
        # A connection without a request: nginx answers and logs nothing.
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nginx did not answer on port $port:" >&2
    cat "$dir/error.log" >&2
    exit 1
}

bench_stop_nginx() {
    if [ -n "${nginx_pid:-}" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
}

