#!/usr/bin/env python3
"""A TCP relay that counts what crosses it: every payload byte each way, per connection.

    relay.py --listen PORT --target HOST:PORT --control SOCKET [--delay MS] [--out FILE] [--head N]
    relay.py --send SOCKET COMMAND...

Listens on 127.0.0.1:PORT and joins each accepted connection to a new one to the target. With
--delay, each chunk read from one side is written to the other MS milliseconds after it was read,
in the order read (both ways, so a round trip gains twice MS); an end of stream is passed on the
same way. Counts are taken as bytes are read from a side, that is what that side put on the wire.

The control socket (a Unix stream socket, made once the relay listens, so its existence means
ready) takes one command a connection and answers one line:
    mark NAME      note the time under NAME
    summary FILE   write the summary so far to FILE
    stop [FILE]    write the summary to FILE (or --out) and exit
SIGTERM and SIGINT do as stop. --send is a client for it that prints the answer.

Summary (JSON): times are seconds on the monotonic clock from the first connection's open;
per connection its id (accept order), the ports on both sides, open and close times, bytes and
first/last byte times each way (read from the source and delivered to the other side), and with
--head N the first N bytes each way in hex; totals; and the span from the first open to the last
byte delivered, overall and server to client alone.
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import sys
import time

READ_SIZE = 65536


class Direction:
    """One way of one connection: bytes read, and when the first and last were read and delivered."""

    def __init__(self, head_limit):
        self.bytes = 0
        self.chunks = 0
        self.first_read = None
        self.last_read = None
        self.last_delivered = None
        self.head = bytearray()
        self.head_limit = head_limit

    def took(self, data, now):
        self.bytes += len(data)
        self.chunks += 1
        if self.first_read is None:
            self.first_read = now
        self.last_read = now
        if len(self.head) < self.head_limit:
            self.head += data[: self.head_limit - len(self.head)]

    def report(self, origin):
        def rel(t):
            return None if t is None else round(t - origin, 6)

        report = {"bytes": self.bytes, "chunks": self.chunks, "first_read": rel(self.first_read),
                  "last_read": rel(self.last_read), "last_delivered": rel(self.last_delivered)}
        if self.head_limit:
            report["head"] = self.head.hex()
        return report


class Connection:
    def __init__(self, ident, opened, head_limit):
        self.ident = ident
        self.opened = opened
        self.closed = None
        self.client_port = None
        self.upstream_port = None
        self.error = None
        self.up = Direction(head_limit)  # client to server
        self.down = Direction(head_limit)  # server to client

    def report(self, origin):
        return {"id": self.ident, "client_port": self.client_port, "upstream_port": self.upstream_port,
                "opened": round(self.opened - origin, 6),
                "closed": None if self.closed is None else round(self.closed - origin, 6),
                "error": self.error, "client_to_server": self.up.report(origin),
                "server_to_client": self.down.report(origin)}


class Relay:
    def __init__(self, target, delay, head_limit):
        self.target = target
        self.delay = delay
        self.head_limit = head_limit
        self.connections = []
        self.marks = {}
        self.stopped = asyncio.Event()
        self.stop_file = None

    async def accept(self, client_reader, client_writer):
        connection = Connection(len(self.connections) + 1, time.monotonic(), self.head_limit)
        self.connections.append(connection)
        connection.client_port = client_writer.get_extra_info("peername")[1]
        try:
            server_reader, server_writer = await asyncio.open_connection(*self.target)
        except OSError as error:
            connection.error = f"connect: {error}"
            connection.closed = time.monotonic()
            client_writer.close()
            return
        connection.upstream_port = server_writer.get_extra_info("sockname")[1]
        for writer in (client_writer, server_writer):
            writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await asyncio.gather(self.pump(client_reader, server_writer, connection.up, connection),
                                 self.pump(server_reader, client_writer, connection.down, connection))
        except asyncio.CancelledError:  # stopped with the connection open: it stays open in the summary
            return
        for writer in (client_writer, server_writer):
            writer.close()
        connection.closed = time.monotonic()

    async def pump(self, reader, writer, direction, connection):
        """Reads one side and writes the other, each chunk (and the end) held for the delay."""
        queue = asyncio.Queue()
        delivering = asyncio.ensure_future(self.deliver(queue, writer, direction, connection))
        try:
            while True:
                data = await reader.read(READ_SIZE)
                now = time.monotonic()
                if data:
                    direction.took(data, now)
                queue.put_nowait((now + self.delay, data))
                if not data:
                    break
        except (ConnectionError, OSError) as error:
            connection.error = connection.error or f"read: {error}"
            queue.put_nowait((time.monotonic(), None))  # a reset: close without waiting
        await delivering

    async def deliver(self, queue, writer, direction, connection):
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                if data:
                    writer.write(data)
                    await writer.drain()
                    direction.last_delivered = time.monotonic()
                    continue
                if data is None:
                    writer.transport.abort()
                elif writer.can_write_eof():
                    writer.write_eof()
            except (ConnectionError, OSError) as error:
                connection.error = connection.error or f"write: {error}"
                writer.transport.abort()
            return

    def summary(self):
        origin = self.connections[0].opened if self.connections else time.monotonic()
        reports = [c.report(origin) for c in self.connections]

        def latest(key, way):
            times = [r[way][key] for r in reports if r[way][key] is not None]
            return max(times) if times else None

        last_down = latest("last_delivered", "server_to_client")
        last_up = latest("last_delivered", "client_to_server")
        last_any = max((t for t in (last_down, last_up) if t is not None), default=None)
        up = sum(c.up.bytes for c in self.connections)
        down = sum(c.down.bytes for c in self.connections)
        return {
            "clock": "monotonic seconds from the first connection's open",
            "delay_ms": round(self.delay * 1000, 3),
            "origin_monotonic": origin,
            "now": round(time.monotonic() - origin, 6),
            "marks": {name: round(t - origin, 6) for name, t in self.marks.items()},
            "connections": reports,
            "totals": {"connections": len(reports), "open": sum(1 for c in self.connections if c.closed is None),
                       "client_to_server": up, "server_to_client": down, "bytes": up + down,
                       "last_byte": last_any, "last_byte_to_client": last_down},
        }

    def write_summary(self, path):
        text = json.dumps(self.summary(), indent=1) + "\n"
        with open(path + ".part", "w", encoding="utf-8") as file:
            file.write(text)
        os.replace(path + ".part", path)

    async def control(self, reader, writer):
        line = (await reader.readline()).decode("utf-8", "replace").strip()
        verb, _, argument = line.partition(" ")
        answer = "ok"
        try:
            if verb == "mark" and argument:
                self.marks[argument] = time.monotonic()
            elif verb == "summary" and argument:
                self.write_summary(argument)
            elif verb == "stop":
                self.stop_file = argument or self.stop_file
                self.stopped.set()
            else:
                answer = "error: mark NAME | summary FILE | stop [FILE]"
        except OSError as error:
            answer = f"error: {error}"
        writer.write(answer.encode() + b"\n")
        await writer.drain()
        writer.close()


async def serve(args):
    host, _, port = args.target.rpartition(":")
    relay = Relay((host or "127.0.0.1", int(port)), args.delay / 1000.0, args.head)
    relay.stop_file = args.out
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, relay.stopped.set)
    server = await asyncio.start_server(relay.accept, "127.0.0.1", args.listen, backlog=256)
    if os.path.exists(args.control):
        os.unlink(args.control)
    control = await asyncio.start_unix_server(relay.control, args.control + ".new")
    os.replace(args.control + ".new", args.control)  # appears only once both listen
    await relay.stopped.wait()
    server.close()
    control.close()
    if relay.stop_file:
        relay.write_summary(relay.stop_file)
    os.unlink(args.control)


def send(path, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.connect(path)
        sock.sendall(command.encode() + b"\n")
        answer = b""
        while chunk := sock.recv(4096):
            answer += chunk
    print(answer.decode().strip())
    return 0 if answer.startswith(b"ok") else 1


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--send":
        return send(sys.argv[2], " ".join(sys.argv[3:]))
    parser = argparse.ArgumentParser(description="counting TCP relay")
    parser.add_argument("--listen", type=int, required=True, help="port on 127.0.0.1")
    parser.add_argument("--target", required=True, help="HOST:PORT to relay to")
    parser.add_argument("--control", required=True, help="Unix socket for commands")
    parser.add_argument("--delay", type=float, default=0.0, help="ms each chunk is held, each way")
    parser.add_argument("--out", help="summary file on stop or a signal")
    parser.add_argument("--head", type=int, default=0, help="keep the first N bytes each way")
    asyncio.run(serve(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
