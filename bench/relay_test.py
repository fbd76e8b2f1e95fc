#!/usr/bin/env python3
"""Checks bench/relay.py against transfers whose sizes and timing are known.

    python3 bench/relay_test.py [-v]

An echo-like server on loopback reads a request of a known size and answers a known number of
bytes; the relay's summary must count exactly those, pass them unchanged and in order, and hold
each chunk for its delay.
"""

import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
socket.setdefaulttimeout(20)

TO_END = 0xFFFFFFFF
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay.py")


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def pattern(size, seed):
    """Bytes that differ with position, so a dropped or reordered chunk shows."""
    block = hashlib.sha256(str(seed).encode()).digest() * 64
    return (block * (size // len(block) + 1))[:size]


def receive_all(sock, size=None):
    data = bytearray()
    while size is None or len(data) < size:
        chunk = sock.recv(65536 if size is None else size - len(data))
        if not chunk:
            break
        data += chunk
    return bytes(data)


class Server(threading.Thread):
    """Reads 8 bytes naming the request size and the answer size, the request, then sends the
    answer in uneven pieces; with TO_END for the request size, reads to the end of stream first.
    'P' as first byte starts ping-pong: each byte, that one included, goes back at once."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.received = []

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        with conn:
            first = receive_all(conn, 1)
            if first == b"P":
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                conn.sendall(first)
                while byte := conn.recv(1):
                    conn.sendall(byte)
                return
            head = first + receive_all(conn, 7)
            request_size, answer_size = int.from_bytes(head[:4], "big"), int.from_bytes(head[4:], "big")
            body = receive_all(conn) if request_size == TO_END else receive_all(conn, request_size)
            self.received.append(body)
            answer = pattern(answer_size, answer_size)
            offset, step = 0, 1
            while offset < len(answer):
                conn.sendall(answer[offset:offset + step])
                offset += step
                step = step * 3 + 7


class RelayTest(unittest.TestCase):
    def start(self, delay=0, head=0):
        self.server = Server()
        self.server.start()
        self.dir = tempfile.mkdtemp()
        self.control = os.path.join(self.dir, "control")
        self.out = os.path.join(self.dir, "final.json")
        self.port = free_port()
        self.relay = subprocess.Popen([sys.executable, RELAY, "--listen", str(self.port), "--target",
                                       f"127.0.0.1:{self.server.port}", "--control", self.control,
                                       "--delay", str(delay), "--out", self.out, "--head", str(head)])
        deadline = time.monotonic() + 10
        while not os.path.exists(self.control):
            self.assertLess(time.monotonic(), deadline, "relay did not start")
            time.sleep(0.02)

    def tearDown(self):
        if self.relay.poll() is None:
            self.relay.kill()
        self.relay.wait()
        self.server.sock.close()

    def summary(self):
        path = os.path.join(self.dir, "now.json")
        answer = subprocess.run([sys.executable, RELAY, "--send", self.control, "summary", path],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual(answer.strip(), "ok")
        with open(path, encoding="utf-8") as file:
            return json.load(file)

    def wait_closed(self, count):
        deadline = time.monotonic() + 10
        while True:
            summary = self.summary()
            if summary["totals"]["connections"] == count and summary["totals"]["open"] == 0:
                return summary
            self.assertLess(time.monotonic(), deadline, "connections did not close")
            time.sleep(0.05)

    def exchange(self, request_size, answer_size, half_close=False):
        """One connection: the request in uneven writes; returns the answer received."""
        request = pattern(request_size, -request_size)
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sent_size = TO_END if half_close else request_size
            message = sent_size.to_bytes(4, "big") + answer_size.to_bytes(4, "big") + request
            for offset in range(0, len(message), 1000):
                sock.sendall(message[offset:offset + 1000])
            if half_close:
                sock.shutdown(socket.SHUT_WR)
            answer = receive_all(sock)
        self.assertEqual(answer, pattern(answer_size, answer_size), "answer changed on the way")
        return 8 + request_size, answer_size

    def test_counts_each_way_per_connection(self):
        self.start()
        cases = [(0, 0), (1, 1), (1000, 70000), (333333, 5), (20, 2_000_000)]
        expected = []
        for request_size, answer_size in cases:
            expected.append(self.exchange(request_size, answer_size))
        summary = self.wait_closed(len(cases))
        counted = [(c["client_to_server"]["bytes"], c["server_to_client"]["bytes"]) for c in summary["connections"]]
        self.assertEqual(counted, expected)
        self.assertEqual([c["id"] for c in summary["connections"]], list(range(1, len(cases) + 1)))
        self.assertEqual(summary["totals"]["client_to_server"], sum(e[0] for e in expected))
        self.assertEqual(summary["totals"]["server_to_client"], sum(e[1] for e in expected))
        self.assertEqual(summary["totals"]["bytes"], sum(map(sum, expected)))
        self.assertEqual(self.server.received, [pattern(n, -n) for n, _ in cases])
        for c in summary["connections"]:
            self.assertLessEqual(c["opened"], c["closed"])
            if c["server_to_client"]["bytes"]:
                self.assertLessEqual(c["server_to_client"]["last_delivered"], c["closed"])

    def test_concurrent_connections_and_half_close(self):
        self.start(delay=5)
        sizes = [(5000 * i, 40000 * i) for i in range(1, 9)]
        results = [None] * len(sizes)

        def run(index):
            results[index] = self.exchange(*sizes[index], half_close=index % 2 == 0)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(sizes))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        summary = self.wait_closed(len(sizes))
        by_answer = sorted((c["server_to_client"]["bytes"], c["client_to_server"]["bytes"])
                           for c in summary["connections"])
        self.assertEqual(by_answer, sorted((a, r) for r, a in results))
        self.assertEqual(sorted(self.server.received, key=len), [pattern(n, -n) for n, _ in sizes])

    def test_delay_holds_each_way_and_keeps_order(self):
        delay_ms = 20
        self.start(delay=delay_ms)
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.sendall(b"P")
            self.assertEqual(receive_all(sock, 1), b"P")
            trips = []
            for byte in b"abcdefgh":
                start = time.monotonic()
                sock.sendall(bytes([byte]))
                self.assertEqual(receive_all(sock, 1), bytes([byte]))
                trips.append((time.monotonic() - start) * 1000)
            burst = pattern(5000, 7)
            for offset in range(len(burst)):  # 5000 one-byte writes, echoed one by one
                sock.sendall(burst[offset:offset + 1])
            self.assertEqual(receive_all(sock, len(burst)), burst)
        for trip in trips:
            self.assertGreaterEqual(trip, 2 * delay_ms)
        median = sorted(trips)[len(trips) // 2]
        self.assertLess(median, 2 * delay_ms + 10, f"round trips {trips}")

    def test_stop_by_signal_writes_summary_and_head(self):
        self.start(head=16)
        self.exchange(100, 300)
        self.wait_closed(1)
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(b"\0\0\0\0")  # stays open: the summary must show it open
            time.sleep(0.2)
            self.relay.send_signal(signal.SIGTERM)
            self.assertEqual(self.relay.wait(timeout=10), 0)
        with open(self.out, encoding="utf-8") as file:
            summary = json.load(file)
        self.assertEqual(summary["totals"]["connections"], 2)
        self.assertEqual(summary["totals"]["open"], 1)
        first, second = summary["connections"]
        self.assertEqual(first["client_to_server"]["head"], (b"\0\0\0\x64\0\0\x01\x2c" + pattern(100, -100)[:8]).hex())
        self.assertEqual(second["client_to_server"]["bytes"], 4)
        self.assertFalse(os.path.exists(self.control))


if __name__ == "__main__":
    unittest.main()
