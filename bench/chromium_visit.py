#!/usr/bin/env python3
"""Shows one page in headless Chromium with a viewport of exactly WIDTH x HEIGHT CSS px at scale 1.

A window cannot be made narrower than 500 px (--window-size=400,800 gives innerWidth 500), so the
viewport is set over the DevTools protocol instead, through --remote-debugging-pipe (fd 3 in,
fd 4 out, messages ended by a zero byte), before the page is asked for. Waits for the load, for the
network to go idle and then SETTLE seconds more, and prints the text of the element with id
viewport-probe, if the page has one. With --at-idle, runs the shell command COMMAND then, before
the browser is told to close (what a browser sends as it closes is no part of showing the page).

    chromium_visit.py URL WIDTH HEIGHT SETTLE [--at-idle COMMAND] -- CHROMIUM [FLAG]...
"""

import json
import os
import select
import subprocess
import sys
import time

STEP_TIMEOUT = 30  # seconds for any one reply or the load; a stuck browser ends the visit


class Browser:
    def __init__(self, command):
        commands_read, self.commands = os.pipe()
        self.events, events_write = os.pipe()
        shell = f'exec "$@" --remote-debugging-pipe 3<&{commands_read} 4>&{events_write}'
        self.process = subprocess.Popen(
            ["sh", "-c", shell, "sh", *command],
            pass_fds=(commands_read, events_write),
            stdout=subprocess.DEVNULL,
        )
        os.close(commands_read)
        os.close(events_write)
        self.pending = b""
        self.next_id = 0
        self.seen = []  # events read while waiting for something else

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        return self.next_id

    def read(self, deadline):
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.events], [], [], left)[0]:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self.events, 65536)
            if not chunk:
                raise EOFError("chromium closed its pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            message = self.read(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.seen.append(message)

    def wait_for(self, accept, seconds):
        deadline = time.monotonic() + seconds
        while True:
            while self.seen:
                if accept(self.seen.pop(0)):
                    return
            self.seen.append(self.read(deadline))

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=STEP_TIMEOUT)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def visit(url, width, height, settle, at_idle, command):
    browser = Browser(command)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        metrics = {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}
        browser.call("Emulation.setDeviceMetricsOverride", metrics, session)
        browser.call("Page.enable", session=session)
        browser.call("Page.setLifecycleEventsEnabled", {"enabled": True}, session)
        navigation = browser.call("Page.navigate", {"url": url}, session)

        def idle(event):
            params = event.get("params", {})
            return (event.get("method") == "Page.lifecycleEvent" and params.get("name") == "networkIdle"
                    and params.get("loaderId") == navigation.get("loaderId"))

        browser.wait_for(idle, STEP_TIMEOUT)
        time.sleep(settle)
        if at_idle:
            subprocess.run(["sh", "-c", at_idle], check=True)
        probe = browser.call("Runtime.evaluate", {
            "expression": "(document.getElementById('viewport-probe') || {}).textContent || ''",
            "returnByValue": True}, session)
        print(probe["result"].get("value", ""))
    finally:
        browser.close()


if __name__ == "__main__":
    args = sys.argv[1:]
    at_idle = None
    if len(args) > 5 and args[4] == "--at-idle":
        at_idle = args[5]
        del args[4:6]
    if len(args) < 6 or args[4] != "--":
        sys.exit("usage: chromium_visit.py URL WIDTH HEIGHT SETTLE [--at-idle COMMAND] -- CHROMIUM [FLAG]...")
    visit(args[0], int(args[1]), int(args[2]), float(args[3]), at_idle, args[5:])
