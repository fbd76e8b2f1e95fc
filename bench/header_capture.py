#!/usr/bin/env python3
"""An HTTP/1.1 file server that writes down each request's head exactly as it came.

    header_capture.py PORT ROOT LOG [--tls CERT KEY]

Serves ROOT on 127.0.0.1:PORT with keep-alive (and, with --tls, over TLS offering only
http/1.1 by ALPN). For each request it appends to LOG a line "### connection N request M" and
the request line and header fields byte for byte as received (CRLFs shown as line ends), then an
empty line. Answers with the file's bytes, a content type by its extension, Content-Length.
"""

import os
import socket
import ssl
import sys
import threading
from urllib.parse import unquote, urlsplit

HEAD_LIMIT = 65536
TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
         ".json": "application/json", ".webmanifest": "application/manifest+json", ".png": "image/png",
         ".svg": "image/svg+xml", ".ttf": "font/ttf", ".jpg": "image/jpeg", ".ico": "image/x-icon"}


class Capture:
    def __init__(self, root, log):
        self.root = os.path.realpath(root)
        self.log = open(log, "ab")
        self.lock = threading.Lock()
        self.connections = 0

    def record(self, connection, number, head):
        with self.lock:
            self.log.write(f"### connection {connection} request {number}\n".encode())
            self.log.write(head.replace(b"\r\n", b"\n") + b"\n")
            self.log.flush()

    def answer(self, target):
        path = unquote(urlsplit(target).path)
        file = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not file.startswith(self.root + os.sep) or not os.path.isfile(file):
            return b"404 Not Found", "text/plain", b"not found\n"
        with open(file, "rb") as handle:
            body = handle.read()
        return b"200 OK", TYPES.get(os.path.splitext(file)[1], "application/octet-stream"), body

    def serve(self, conn):
        with self.lock:
            self.connections += 1
            connection = self.connections
        buffer = b""
        number = 0
        with conn:
            while True:
                while b"\r\n\r\n" not in buffer:
                    chunk = conn.recv(65536)
                    if not chunk or len(buffer) > HEAD_LIMIT:
                        return
                    buffer += chunk
                head, buffer = buffer.split(b"\r\n\r\n", 1)
                number += 1
                self.record(connection, number, head + b"\r\n")
                parts = head.split(b"\r\n", 1)[0].split(b" ")
                status, kind, body = self.answer(parts[1].decode("latin-1") if len(parts) > 1 else "/")
                reply = (b"HTTP/1.1 " + status + b"\r\nContent-Type: " + kind.encode() + b"\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\nCache-Control: no-store\r\n"
                         + b"Access-Control-Allow-Origin: *\r\n\r\n")
                conn.sendall(reply + (body if parts[0] != b"HEAD" else b""))


def main():
    args = sys.argv[1:]
    if len(args) not in (3, 6) or (len(args) == 6 and args[3] != "--tls"):
        sys.exit("usage: header_capture.py PORT ROOT LOG [--tls CERT KEY]")
    capture = Capture(args[1], args[2])
    context = None
    if len(args) == 6:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[4], args[5])
        context.set_alpn_protocols(["http/1.1"])
    listener = socket.create_server(("127.0.0.1", int(args[0])), backlog=64)
    while True:
        conn, _ = listener.accept()

        def run(conn=conn):
            try:
                if context:
                    conn = context.wrap_socket(conn, server_side=True)
                capture.serve(conn)
            except (OSError, ssl.SSLError):
                pass  # a browser drops spare connections without a word

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
