#!/usr/bin/python3
"""Renders every scenario of scenarios.json in WebKitGTK and saves one PNG each.

Each scenario loads the screenshot page (build/screenshot-page) in an undecorated window, 890 x 612
(the window's default size) or the scenario's "window" [width, height], with the fake bridge and the
scenario's state (and "pricing", the price list the bridge serves) injected before the page's scripts,
runs its steps, waits for the screen to settle, checks what the real engine laid out (texts that must
be shown, element sizes, and the page's own "layout" checks: text that must not overlap, stay inside
its container, or stand on one line) and saves build/screenshots/<name>.png. Any failure exits
non-zero.

Run under an X server: xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 run.py [NAME...]
"""
import datetime
import functools
import http.server
import json
import os
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PAGE_DIR = os.path.join(ROOT, "build", "screenshot-page")
OUT_DIR = os.path.join(ROOT, "build", "screenshots")
WIDTH, HEIGHT = 890, 612
READY_TIMEOUT_S = 15


def resolve_times(value, now_ms):
    """"@days:N" becomes an ISO time N days from now, "@ms:N" epoch milliseconds N ms from now."""
    if isinstance(value, str) and value.startswith("@days:"):
        when = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=float(value[6:]))
        return when.isoformat().replace("+00:00", "Z")
    if isinstance(value, str) and value.startswith("@ms:"):
        return now_ms + int(value[4:])
    if isinstance(value, list):
        return [resolve_times(item, now_ms) for item in value]
    if isinstance(value, dict):
        return {key: resolve_times(item, now_ms) for key, item in value.items()}
    return value


def window_size(scenario):
    width, height = scenario.get("window", [WIDTH, HEIGHT])
    return width, height


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page():
    handler = functools.partial(QuietHandler, directory=PAGE_DIR)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Run:
    def __init__(self, scenarios, base_url, bridge_source):
        self.scenarios = scenarios
        self.base_url = base_url
        self.bridge_source = bridge_source
        self.failures = []
        # Without a window manager, a GTK window resized after it was shown paints the page about a second
        # late; so the window stays as large as the largest scenario, and the view in its top left corner
        # takes each scenario's size.
        sizes = [window_size(scenario) for scenario in scenarios]
        self.window = Gtk.Window()
        self.window.set_decorated(False)
        self.window.set_default_size(max(width for width, _ in sizes), max(height for _, height in sizes))
        self.window.set_resizable(False)
        self.content = WebKit2.UserContentManager()
        self.view = WebKit2.WebView.new_with_user_content_manager(self.content)
        self.size = (WIDTH, HEIGHT)
        self.view.set_size_request(*self.size)
        holder = Gtk.Fixed()
        holder.put(self.view, 0, 0)
        self.window.add(holder)
        self.window.show_all()
        self.index = -1

    # Evaluates `script` and hands its value, as JSON text decoded, to `done`.
    def evaluate(self, script, done):
        def finished(view, result):
            try:
                value = view.evaluate_javascript_finish(result)
                done(json.loads(value.to_string()))
            except Exception as error:  # a script error fails the scenario
                self.fail(f"script failed: {error}")

        self.view.evaluate_javascript(f"JSON.stringify({script})", -1, None, None, None, finished)

    def fail(self, text):
        name = self.scenarios[self.index]["name"]
        self.save(name)
        self.failures.append(f"{name}: {text}")
        print(f"FAIL {name}: {text}", file=sys.stderr)
        GLib.idle_add(self.next)

    def next(self):
        self.index += 1
        if self.index >= len(self.scenarios):
            Gtk.main_quit()
            return False
        scenario = self.scenarios[self.index]
        state = resolve_times(scenario.get("state", {}), int(time.time() * 1000))
        page_data = {"state": state, "pricing": scenario.get("pricing")}
        source = f"window.__VELMORA_SCENARIO__ = {json.dumps(page_data)};\n{self.bridge_source}"
        if window_size(scenario) != self.size:
            self.size = window_size(scenario)
            self.view.set_size_request(*self.size)
        self.content.remove_all_scripts()
        self.content.add_script(
            WebKit2.UserScript.new(
                source,
                WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START,
                None,
                None,
            )
        )
        self.started = time.monotonic()
        self.view.load_uri(f"{self.base_url}?scenario={scenario['name']}")
        GLib.timeout_add(100, self.poll_ready)
        return False

    def poll_ready(self):
        def answer(ready):
            if ready:
                self.run_steps(list(self.scenarios[self.index].get("steps", [])))
            elif time.monotonic() - self.started > READY_TIMEOUT_S:
                self.fail("the page never became ready")
            else:
                GLib.timeout_add(100, self.poll_ready)

        # Ready once this scenario's page (not the one it replaces) has drawn its state at the scenario's size.
        scenario = self.scenarios[self.index]
        width, height = window_size(scenario)
        self.evaluate(
            f"Boolean(new URLSearchParams(location.search).get('scenario') === {json.dumps(scenario['name'])}"
            f" && window.__harness && window.__harness.ready && innerWidth === {width} && innerHeight === {height})",
            answer,
        )
        return False

    def run_steps(self, steps):
        if not steps:
            GLib.timeout_add(self.scenarios[self.index].get("settleMs", 700), self.check)
            return

        def after(ok):
            if ok is False:
                self.fail(f"step did nothing: {steps[0]}")
            else:
                GLib.timeout_add(400, lambda: self.run_steps(steps[1:]) and False)

        self.evaluate(steps[0], after)

    def check(self):
        scenario = self.scenarios[self.index]
        probe = (
            "{errors: window.__harness.errors, text: document.body.innerText, sizes: "
            + json.dumps([item[0] for item in scenario.get("sizes", [])])
            + ".map((selector) => { const element = document.querySelector(selector);"
            " if (!element) return null; return [element.offsetWidth, element.offsetHeight]; }),"
            " layout: window.__harness.layoutProblems("
            + json.dumps(scenario.get("layout", {}))
            + ")}"
        )

        def verify(found):
            problems = [f"page error: {error}" for error in found["errors"]] + found["layout"]
            for text in scenario.get("texts", []):
                if text not in found["text"]:
                    problems.append(f"text not shown: {text!r}")
            for text in scenario.get("absent", []):
                if text in found["text"]:
                    problems.append(f"text shown: {text!r}")
            for (selector, width, height), size in zip(scenario.get("sizes", []), found["sizes"]):
                if size is None:
                    problems.append(f"no element {selector}")
                elif any(want is not None and abs(got - want) > 0.5 for got, want in zip(size, (width, height))):
                    problems.append(f"{selector} is {size[0]} x {size[1]}, not {width} x {height}")
            if problems:
                self.fail("; ".join(problems))
            else:
                self.save(scenario["name"])
                print(f"ok   {scenario['name']}")
                GLib.idle_add(self.next)

        self.evaluate(probe, verify)
        return False

    def save(self, name):
        gdk_window = self.window.get_window()
        pixbuf = Gdk.pixbuf_get_from_window(gdk_window, 0, 0, *self.size)
        if pixbuf is None:
            self.failures.append(f"{name}: the window could not be read")
            return
        pixbuf.savev(os.path.join(OUT_DIR, f"{name}.png"), "png", [], [])


def main():
    with open(os.path.join(HERE, "scenarios.json"), encoding="utf-8") as file:
        scenarios = json.load(file)
    # Names on the command line render only those scenarios.
    if len(sys.argv) > 1:
        scenarios = [scenario for scenario in scenarios if scenario["name"] in sys.argv[1:]]
    with open(os.path.join(HERE, "fakeBridge.js"), encoding="utf-8") as file:
        bridge_source = file.read()
    if not os.path.exists(os.path.join(PAGE_DIR, "index.html")):
        print(f"no screenshot page in {PAGE_DIR}: build it first", file=sys.stderr)
        return 1
    os.makedirs(OUT_DIR, exist_ok=True)
    server = serve_page()
    run = Run(scenarios, f"http://127.0.0.1:{server.server_address[1]}/index.html", bridge_source)
    GLib.idle_add(run.next)
    GLib.timeout_add_seconds(READY_TIMEOUT_S * (len(scenarios) + 2), lambda: (run.failures.append("run timed out"), Gtk.main_quit()))
    Gtk.main()
    server.shutdown()
    print(f"{len(scenarios) - len(run.failures)} of {len(scenarios)} screens rendered into {OUT_DIR}")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
