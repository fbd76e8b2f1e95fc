#!/usr/bin/env python3
"""What Chromium's net log (--log-net-log=FILE) says about its TCP connections to one host:port.

    netlog_connections.py NETLOG [HOST:PORT]

HOST:PORT defaults to the first 127.0.0.1:PORT that a request went to.

One line per connection in the order opened: Chromium's local port (the relay's client_port),
the socket pool group, what asked for it (a preconnect with its URL and socket count, or a
request), the TLS version, ALPN protocol and whether the session was resumed, why it was closed
if Chromium said, and the requests (URL paths) it carried. Then the HTTP/2 SETTINGS and the
connection WINDOW_UPDATE each HTTP/2 session sent. Times are ms from the first connection.
"""

import json
import re
import sys
from collections import defaultdict
from urllib.parse import urlsplit


def load(path):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    try:
        return json.loads(text)
    except json.JSONDecodeError:  # a log cut short as the browser quit: close its event list
        return json.loads(text.rstrip().rstrip(",") + "]}")


def main(path, target):
    log = load(path)
    if target is None:
        match = re.search(r"https?://(127\.0\.0\.1:\d+)/", json.dumps(log["events"]))
        target = match[1] if match else "?"
    constants = log["constants"]
    kinds = {v: k for k, v in constants["logEventTypes"].items()}
    phases = {v: k for k, v in constants["logEventPhase"].items()}
    sources = {v: k for k, v in constants["logSourceType"].items()}

    controllers = {}  # stream job controller id -> (is_preconnect, url)
    job_controller = {}  # stream job id -> controller id
    job_requested = {}  # stream job id -> num sockets of a preconnect, or 1
    last_job_for_group = {}
    connect_jobs = {}  # connect job id -> {group, job}
    sockets = {}  # socket id -> facts
    socket_order = []
    job_socket = {}  # stream job id -> socket id
    job_session = {}  # stream job id -> http2 session id
    session_socket = {}
    session_facts = defaultdict(dict)
    request_job = {}  # url request id -> stream job id
    request_url = {}
    start = None

    for event in log["events"]:
        kind = kinds.get(event["type"], "?")
        phase = phases.get(event["phase"], "?")
        source = event["source"]["id"]
        source_kind = sources.get(event["source"]["type"], "?")
        params = event.get("params", {})
        time = int(event["time"])
        dependency = params.get("source_dependency", {}).get("id")

        if kind == "HTTP_STREAM_JOB_CONTROLLER" and phase == "PHASE_BEGIN":
            controllers[source] = (params.get("is_preconnect"), params.get("url"))
        elif kind == "HTTP_STREAM_JOB" and phase == "PHASE_BEGIN" and dependency is not None:
            job_controller[source] = dependency
        elif kind in ("TCP_CLIENT_SOCKET_POOL_REQUESTED_SOCKET", "TCP_CLIENT_SOCKET_POOL_REQUESTED_SOCKETS"):
            last_job_for_group[params.get("group_id")] = source
            job_controller.setdefault(source, source - 1)
        elif kind == "SOCKET_POOL_CONNECTING_N_SOCKETS" and phase == "PHASE_BEGIN":
            job_requested[source] = params.get("num_sockets")
        elif kind == "SOCKET_POOL_CONNECT_JOB_CREATED":
            group = params.get("group_id", "")
            connect_jobs[source] = {"group": group, "job": last_job_for_group.get(group),
                                    "backup": params.get("backup_job")}
        elif source_kind == "SOCKET" and kind == "SOCKET_ALIVE" and phase == "PHASE_BEGIN":
            sockets[source] = {"connect_job": dependency, "opened": time, "requests": []}
        elif source in sockets and kind == "TCP_CONNECT" and phase == "PHASE_END":
            sockets[source]["local"] = params.get("local_address", "")
            sockets[source]["remote"] = params.get("remote_address", "")
            if sockets[source]["remote"] == target:
                socket_order.append(source)
                start = sockets[source]["opened"] if start is None else start
        elif source in sockets and kind == "SSL_CONNECT" and phase == "PHASE_END":
            sockets[source]["tls"] = (params.get("version"), params.get("next_proto"), params.get("is_resumed"))
        elif source in sockets and kind == "SOCKET_POOL_CLOSING_SOCKET":
            sockets[source]["closing"] = params.get("reason")
        elif source in sockets and kind == "SOCKET_ALIVE" and phase == "PHASE_END":
            sockets[source]["closed"] = time
        elif kind == "SOCKET_POOL_BOUND_TO_SOCKET":
            job_socket[source] = dependency
        elif kind in ("HTTP2_SESSION_POOL_FOUND_EXISTING_SESSION", "HTTP2_SESSION_POOL_IMPORTED_SESSION_FROM_SOCKET"):
            job_session[source] = dependency
        elif kind == "HTTP2_SESSION_INITIALIZED":
            session_socket[source] = dependency
        elif kind == "HTTP2_SESSION_SEND_SETTINGS":
            session_facts[source]["settings"] = params.get("settings")
        elif kind == "HTTP2_SESSION_SEND_WINDOW_UPDATE" and params.get("stream_id") == 0:
            session_facts[source].setdefault("window_updates", []).append(params.get("delta"))
        elif kind == "HTTP_STREAM_JOB_BOUND_TO_REQUEST" and source_kind == "HTTP_STREAM_JOB":
            request_job[dependency] = source
        elif source_kind == "URL_REQUEST" and kind == "REQUEST_ALIVE" and phase == "PHASE_BEGIN":
            request_url[source] = params.get("url", "")

    for request, job in request_job.items():
        socket = job_socket.get(job)
        if job in job_session:
            socket = session_socket.get(job_session[job], socket)
        if socket in sockets and request in request_url:
            sockets[socket]["requests"].append(urlsplit(request_url[request]).path)

    print(f"connections to {target} in {path}")
    for number, socket in enumerate(socket_order, 1):
        facts = sockets[socket]
        connect = connect_jobs.get(facts["connect_job"], {})
        job = connect.get("job")
        preconnect, url = controllers.get(job_controller.get(job), (None, None))
        asked = (f"preconnect {url} ({job_requested.get(job)} sockets)" if preconnect
                 else f"request {url}" if url else "?")
        version, protocol, resumed = facts.get("tls", (None, "http/1.1", None))
        tls = f"{version} {protocol} {'resumed' if resumed else 'full handshake'}" if version else "plain"
        closed = facts.get("closed")
        print(f"{number}. local {facts.get('local')} opened +{facts['opened'] - start} ms"
              f" closed {'+' + str(closed - start) + ' ms' if closed else 'at exit'};"
              f" group {connect.get('group')}{' (backup job)' if connect.get('backup') else ''}")
        print(f"   asked by: {asked}; {tls}; close reason: {facts.get('closing', '-')}")
        print(f"   requests: {len(facts['requests'])} {' '.join(facts['requests'])}")
    for session, socket in session_socket.items():
        if socket in socket_order:
            facts = session_facts[session]
            print(f"HTTP/2 on connection {socket_order.index(socket) + 1}: SETTINGS {facts.get('settings')};"
                  f" connection WINDOW_UPDATE {facts.get('window_updates')}")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: netlog_connections.py NETLOG [HOST:PORT]")
    main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
