#!/usr/bin/env python3
"""Opens kurvane-measure's HTML report in headless Chromium and checks it as a reader would see it.

    report_browser_check.py REPORT SHOTS_DIR -- CHROMIUM [FLAG]...

At 1280 and at 400 CSS px wide (set over the DevTools protocol, bench/chromium_visit.py): no
console message of level error and no exception; the headline, the breakdown and the waterfall are
there with sizes above zero; nothing is wider than the viewport; the only script that runs is the
report's own (Debugger.scriptParsed); no element or global that a hostile text would have made
exists; every text given with --expect-text (repeatable) is on the page as text. Pressing a
sortable table's yen heading sorts its rows by yen. Saves report-1280.png and report-400.png in
SHOTS_DIR. Prints "ok" and exits 0, or prints each failure and exits 1.
"""

import base64
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from chromium_visit import Browser, STEP_TIMEOUT  # noqa: E402

WIDTHS = (1280, 400)
HEIGHT = 900

# What the page looks like from inside: sizes of the parts the report must draw, and what must not be there.
PROBE = r"""(() => {
    const box = (selector) => {
        const element = document.querySelector(selector);
        if (!element) return null;
        const r = element.getBoundingClientRect();
        return {width: r.width, height: r.height};
    };
    const drawn = Array.from(document.querySelectorAll(".waterfall .fetch .bar rect"))
        .filter((rect) => rect.getBoundingClientRect().width > 0).length;
    const wide = Array.from(document.querySelectorAll("body *"))
        .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5 && !e.closest(".scroll"))
        .map((e) => e.tagName + "." + (typeof e.className === "string" ? e.className : e.className.baseVal))
        .slice(0, 5);
    return JSON.stringify({
        innerWidth: window.innerWidth,
        scrollWidth: document.documentElement.scrollWidth,
        headline: box(".headline"),
        charge: box(".charge .figure"),
        stack: box(".breakdown .stack"),
        slices: document.querySelectorAll(".breakdown .slices tbody tr").length,
        waterfall: box(".waterfall"),
        fetchRows: document.querySelectorAll(".waterfall .fetch").length,
        drawnBars: drawn,
        tableRows: document.querySelectorAll("table.fetches.sortable tbody tr").length,
        scripts: document.scripts.length,
        pwned: typeof window.kurvanePwned !== "undefined",
        injected: document.querySelectorAll("script:not(:last-of-type), body style, img, iframe").length,
        text: document.body.innerText,
        wide: wide,
    });
})()"""

# Presses the yen heading of the first sortable table twice; answers the yen column after each press.
SORT = r"""(() => {
    const table = document.querySelector("table.sortable");
    const headings = Array.from(table.tHead.rows[0].cells);
    const yen = headings.findIndex((th) => th.textContent.trim().startsWith("円"));
    const column = () => Array.from(table.tBodies[0].rows).map((row) => parseFloat(row.cells[yen].getAttribute("data-v")));
    headings[yen].querySelector("button").click();
    const first = column();
    headings[yen].querySelector("button").click();
    return JSON.stringify({ascending: first, descending: column()});
})()"""


def errors_in(events, report_url):
    """Console errors, exceptions and scripts other than the report's own one, from the events seen."""
    problems = []
    scripts = []
    for event in events:
        method = event.get("method")
        params = event.get("params", {})
        if method == "Runtime.exceptionThrown":
            problems.append("exception: " + json.dumps(params.get("exceptionDetails", {}))[:300])
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            problems.append("console " + params["type"] + ": " + json.dumps(params.get("args", []))[:300])
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            problems.append("log error: " + params["entry"].get("text", "")[:300])
        elif method == "Debugger.scriptParsed" and params.get("url") == report_url:
            scripts.append(params)
    if len(scripts) != 1:
        problems.append(f"{len(scripts)} scripts of the page ran; only the report's own should")
    return problems


def look(browser, report_url, width, shots_dir, expected_texts):
    problems = []
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False}, session)
    for domain in ("Page", "Runtime", "Log", "Debugger"):
        browser.call(domain + ".enable", session=session)
    browser.seen.clear()
    browser.call("Page.navigate", {"url": report_url}, session)
    events = []

    def loaded(event):
        events.append(event)
        return event.get("method") == "Page.loadEventFired"

    browser.wait_for(loaded, STEP_TIMEOUT)
    time.sleep(0.5)  # late console messages
    events.extend(browser.seen)
    browser.seen.clear()
    problems += errors_in(events, report_url)

    probe = json.loads(browser.call("Runtime.evaluate", {"expression": PROBE, "returnByValue": True},
                                    session)["result"]["value"])
    for part in ("headline", "charge", "stack", "waterfall"):
        size = probe[part]
        if not size or size["width"] <= 0 or size["height"] <= 0:
            problems.append(f"{part} is not drawn: {size}")
    if probe["slices"] == 0:
        problems.append("the breakdown has no rows")
    if probe["fetchRows"] == 0 or probe["drawnBars"] < probe["fetchRows"]:
        problems.append(f"{probe['drawnBars']} bars drawn for {probe['fetchRows']} waterfall rows")
    if probe["tableRows"] != probe["fetchRows"]:
        problems.append(f"the fetch table has {probe['tableRows']} rows, the waterfall {probe['fetchRows']}")
    if probe["scrollWidth"] > probe["innerWidth"]:
        problems.append(f"the page is {probe['scrollWidth']} px wide in a {probe['innerWidth']} px viewport: "
                        f"{probe['wide']}")
    if probe["pwned"] or probe["injected"] or probe["scripts"] != 1:
        problems.append(f"page text made elements: pwned {probe['pwned']}, injected {probe['injected']}, "
                        f"scripts {probe['scripts']}")
    for text in expected_texts:
        if text not in probe["text"]:
            problems.append(f"text not shown as text: {text!r}")

    if width == WIDTHS[0]:
        sort = json.loads(browser.call("Runtime.evaluate", {"expression": SORT, "returnByValue": True},
                                       session)["result"]["value"])
        if sort["ascending"] != sorted(sort["ascending"]) or sort["descending"] != sorted(sort["ascending"],
                                                                                           reverse=True):
            problems.append(f"sorting by yen gave {sort}")

    metrics = browser.call("Page.getLayoutMetrics", session=session)
    height = int(metrics["cssContentSize"]["height"])
    shot = browser.call("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}}, session)
    with open(os.path.join(shots_dir, f"report-{width}.png"), "wb") as file:
        file.write(base64.b64decode(shot["data"]))
    browser.call("Target.closeTarget", {"targetId": target})
    return [f"at {width} px: {problem}" for problem in problems]


def main(argv):
    if len(argv) < 4 or "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    options, command = argv[1:split], argv[split + 1:]
    expected = [options[i + 1] for i, o in enumerate(options) if o == "--expect-text"]
    positional = [o for i, o in enumerate(options) if o != "--expect-text" and (i == 0 or options[i - 1] != "--expect-text")]
    report, shots_dir = positional
    report_url = "file://" + os.path.abspath(report)
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(command + ["--user-data-dir=" + profile])
        try:
            problems = []
            for width in WIDTHS:
                problems += look(browser, report_url, width, shots_dir, expected)
        finally:
            browser.close()
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
