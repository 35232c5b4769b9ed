#!/usr/bin/python3
"""Renders every scenario of scenarios.json in WebKitGTK and saves one PNG each.

For each window size of windows.json, each scenario loads the screenshot page (build/screenshot-page)
in an undecorated window of that size with the fake bridge and the scenario's state injected before
the page's scripts, runs its steps, waits for the screen to settle, has the page check what the engine
laid out (the scenario's texts, absent texts, element sizes and expectations) and saves
build/screenshots/webkit/<width>x<height>/<name>.png. Any failure exits non-zero. chromium.ts does the
same in Chromium.

Run under an X server: xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 run.py
"""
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
OUT_DIR = os.path.join(ROOT, "build", "screenshots", "webkit")
READY_TIMEOUT_S = 15
# A busy machine may draw a screen late: its checks are tried again for a while before they count as failed.
RECHECK_S = 3
RECHECK_PAUSE_MS = 200
CHECKED = ("texts", "absent", "sizes", "expect")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page():
    handler = functools.partial(QuietHandler, directory=PAGE_DIR)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Run:
    def __init__(self, scenarios, base_url, bridge_source, size):
        self.scenarios = scenarios
        self.base_url = base_url
        self.bridge_source = bridge_source
        self.width, self.height = size["width"], size["height"]
        self.out_dir = os.path.join(OUT_DIR, f"{self.width}x{self.height}")
        os.makedirs(self.out_dir, exist_ok=True)
        self.failures = []
        self.window = Gtk.Window()
        self.window.set_decorated(False)
        self.window.set_default_size(self.width, self.height)
        self.window.set_resizable(False)
        self.content = WebKit2.UserContentManager()
        self.view = WebKit2.WebView.new_with_user_content_manager(self.content)
        self.window.add(self.view)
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
        print(f"FAIL webkit {self.width}x{self.height} {name}: {text}", file=sys.stderr)
        GLib.idle_add(self.next)

    def next(self):
        self.index += 1
        if self.index >= len(self.scenarios):
            self.window.destroy()
            Gtk.main_quit()
            return False
        scenario = self.scenarios[self.index]
        source = f"window.__VELMORA_SCENARIO__ = {json.dumps({'state': scenario.get('state', {})})};\n{self.bridge_source}"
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

        self.evaluate("Boolean(window.__harness && window.__harness.ready)", answer)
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
        checks = {key: scenario[key] for key in CHECKED if key in scenario}
        script = f"window.__harness.verify({json.dumps(checks)})"
        deadline = time.monotonic() + RECHECK_S

        def verify(problems):
            if problems and time.monotonic() < deadline:
                GLib.timeout_add(RECHECK_PAUSE_MS, lambda: self.evaluate(script, verify) and False)
            elif problems:
                self.fail("; ".join(problems))
            else:
                self.save(scenario["name"])
                print(f"ok   webkit {self.width}x{self.height} {scenario['name']}")
                GLib.idle_add(self.next)

        self.evaluate(script, verify)
        return False

    def save(self, name):
        gdk_window = self.window.get_window()
        pixbuf = Gdk.pixbuf_get_from_window(gdk_window, 0, 0, self.width, self.height)
        if pixbuf is None:
            self.failures.append(f"{name}: the window could not be read")
            return
        pixbuf.savev(os.path.join(self.out_dir, f"{name}.png"), "png", [], [])


def main():
    with open(os.path.join(HERE, "scenarios.json"), encoding="utf-8") as file:
        scenarios = json.load(file)
    with open(os.path.join(HERE, "windows.json"), encoding="utf-8") as file:
        sizes = json.load(file)
    with open(os.path.join(HERE, "fakeBridge.js"), encoding="utf-8") as file:
        bridge_source = file.read()
    if not os.path.exists(os.path.join(PAGE_DIR, "index.html")):
        print(f"no screenshot page in {PAGE_DIR}: build it first", file=sys.stderr)
        return 1
    server = serve_page()
    failures = 0
    for size in sizes:
        run = Run(scenarios, f"http://127.0.0.1:{server.server_address[1]}/index.html", bridge_source, size)
        GLib.idle_add(run.next)
        timeout = GLib.timeout_add_seconds(
            READY_TIMEOUT_S * (len(scenarios) + 2), lambda: (run.failures.append("run timed out"), Gtk.main_quit())
        )
        Gtk.main()
        GLib.source_remove(timeout)
        failures += len(run.failures)
    server.shutdown()
    total = len(scenarios) * len(sizes)
    print(f"WebKitGTK: {total - failures} of {total} screens rendered into {OUT_DIR}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
