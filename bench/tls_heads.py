#!/usr/bin/env python3
"""Per connection of a relay summary taken with --head: the TLS ClientHello's size, whether it
offered a session to resume (pre_shared_key), whether the server took it (pre_shared_key in the
ServerHello), and the bytes each way.

    tls_heads.py SUMMARY.json
"""

import json
import sys

PRE_SHARED_KEY = 41


def extensions(message, offset):
    """The extension types of a ClientHello or ServerHello body starting at its extensions' length."""
    end = offset + 2 + int.from_bytes(message[offset:offset + 2], "big")
    offset += 2
    types = []
    while offset + 4 <= end:
        kind, size = int.from_bytes(message[offset:offset + 2], "big"), int.from_bytes(message[offset + 2:offset + 4], "big")
        types.append(kind)
        offset += 4 + size
    return types


def hello(data):
    """(handshake type, record length, extension types) of the first TLS record, or None."""
    if len(data) < 9 or data[0] != 22:
        return None
    record = int.from_bytes(data[3:5], "big")
    body = data[5:]
    kind = body[0]
    offset = 4 + 2 + 32  # handshake header, version, random
    offset += 1 + body[offset]  # session id
    if kind == 1:  # ClientHello: cipher suites, compression methods
        offset += 2 + int.from_bytes(body[offset:offset + 2], "big")
        offset += 1 + body[offset]
    else:  # ServerHello: cipher suite, compression method
        offset += 3
    return kind, record, extensions(body, offset) if offset + 2 <= len(body) else []


def main(path):
    summary = json.load(open(path))
    for c in summary["connections"]:
        up, down = c["client_to_server"], c["server_to_client"]
        client = hello(bytes.fromhex(up.get("head", "")))
        server = hello(bytes.fromhex(down.get("head", "")))
        if client is None:
            tls = "not TLS"
        else:
            offered = PRE_SHARED_KEY in client[2]
            taken = server is not None and PRE_SHARED_KEY in server[2]
            tls = f"ClientHello {client[1] + 5} bytes, {'offers a session' if offered else 'no session offered'}, " \
                  f"{'resumed' if taken else 'full handshake'}"
        print(f"{c['id']}: port {c['client_port']} up {up['bytes']} down {down['bytes']}; {tls}")


if __name__ == "__main__":
    main(sys.argv[1])
