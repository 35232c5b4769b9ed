#!/usr/bin/python3
"""Renders every scenario of scenarios.json in WebKitGTK and saves one PNG each.

For each window size of windows.json, each scenario loads the screenshot page (build/screenshot-page)
in an undecorated window of that size with the fake bridge and the scenario's state injected before
the page's scripts, runs its steps, waits for the screen to settle, has the page check what the engine
laid out (the scenario's texts, absent texts, element sizes and expectations) and saves
build/screenshots/webkit/<width>x<height>/<name>.png. Any failure exits non-zero. chromium.ts does the
same in Chromium. VELMORA_SCREENS, a regular expression, limits the run to the scenarios it names.

A step is a script expression (false means it did nothing; a list holds problems), or a key pressed once,
or again and again until the expression "until" holds: {"press": "Tab", "until": "..."}.

Run under an X server: xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 run.py
"""
import functools
import http.server
import json
import os
import re
import sys
import threading
import time

# Painted on the processor, as the desktop app's web view is (native/src/shell/gtk/page_view.cpp).
os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")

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
RECHECK_S = 5
RECHECK_PAUSE_MS = 200
# Presses of a key step before its condition counts as never met.
MAX_PRESSES = 40
STEP_PAUSE_MS = 400
# Key names of the steps that GDK spells otherwise.
GDK_KEY_NAMES = {"Enter": "Return"}


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page():
    handler = functools.partial(QuietHandler, directory=PAGE_DIR)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Run:
    """One window that shows every scenario at every size in turn."""

    def __init__(self, scenarios, sizes, base_url, bridge_source):
        self.jobs = [(size, scenario) for size in sizes for scenario in scenarios]
        self.base_url = base_url
        self.bridge_source = bridge_source
        self.failures = []
        self.window = Gtk.Window()
        self.window.set_decorated(False)
        self.content = WebKit2.UserContentManager()
        self.view = WebKit2.WebView.new_with_user_content_manager(self.content)
        self.window.add(self.view)
        self.window.show_all()
        self.view.grab_focus()
        self.index = -1
        # Synthesised events stay referenced: freeing one would release a reference to the window that it never took.
        self.events = []

    @property
    def size(self):
        return self.jobs[self.index][0]

    @property
    def scenario(self):
        return self.jobs[self.index][1]

    @property
    def where(self):
        return f"webkit {self.size['width']}x{self.size['height']} {self.scenario['name']}"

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
        self.save()
        self.failures.append(f"{self.where}: {text}")
        print(f"FAIL {self.where}: {text}", file=sys.stderr)
        GLib.idle_add(self.next)

    def next(self):
        self.index += 1
        if self.index >= len(self.jobs):
            Gtk.main_quit()
            return False
        scenario = self.scenario
        self.window.resize(self.size["width"], self.size["height"])
        source = f"window.__VELMORA_SCENARIO__ = {json.dumps({'state': scenario.get('state', {}), 'pricing': scenario.get('pricing')})};\n{self.bridge_source}"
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
        # The job's number in the address tells this load from the previous page, still shown until it commits.
        self.view.load_uri(f"{self.base_url}?scenario={scenario['name']}&job={self.index}")
        GLib.timeout_add(100, self.poll_ready)
        return False

    def poll_ready(self):
        def answer(ready):
            if ready:
                self.run_steps(list(self.scenario.get("steps", [])))
            elif time.monotonic() - self.started > READY_TIMEOUT_S:
                self.fail("the page never became ready")
            else:
                GLib.timeout_add(100, self.poll_ready)

        self.evaluate(
            f"new URLSearchParams(location.search).get('job') === '{self.index}' && Boolean(window.__harness && window.__harness.ready)",
            answer,
        )
        return False

    def send(self, event):
        self.events.append(event)
        Gtk.main_do_event(event)

    def press(self, name):
        """One press and release of a key, as the window's keyboard would send it, to a window that has the focus."""
        gdk_window = self.window.get_window()
        focus = Gdk.Event.new(Gdk.EventType.FOCUS_CHANGE)
        focus.focus_change.window = gdk_window
        focus.focus_change.send_event = 1
        focus.focus_change.in_ = 1
        display = self.window.get_display()
        keyboard = display.get_default_seat().get_keyboard()
        focus.set_device(keyboard)
        self.send(focus)
        keyval = Gdk.keyval_from_name(GDK_KEY_NAMES.get(name, name))
        _, keys = Gdk.Keymap.get_for_display(display).get_entries_for_keyval(keyval)
        for kind in (Gdk.EventType.KEY_PRESS, Gdk.EventType.KEY_RELEASE):
            event = Gdk.Event.new(kind)
            event.key.window = gdk_window
            event.key.send_event = 1
            event.key.time = Gdk.CURRENT_TIME
            event.key.keyval = keyval
            event.key.hardware_keycode = keys[0].keycode
            event.set_device(keyboard)
            self.send(event)

    def press_until(self, step, presses, done):
        """Presses the step's key, then again while its condition does not hold; `done` gets the problems."""
        if presses >= MAX_PRESSES:
            done([f"{step['press']} never brought {step.get('until')}"])
            return
        self.press(step["press"])
        if "until" not in step:
            done([])
            return

        def answer(met):
            if met is True:
                done([])
            else:
                GLib.timeout_add(50, lambda: self.press_until(step, presses + 1, done) and False)

        GLib.timeout_add(50, lambda: self.evaluate(step["until"], answer) and False)

    def run_steps(self, steps):
        if not steps:
            GLib.timeout_add(self.scenario.get("settleMs", 700), self.check)
            return

        def after(problems):
            if problems:
                self.fail("; ".join(problems))
            else:
                GLib.timeout_add(STEP_PAUSE_MS, lambda: self.run_steps(steps[1:]) and False)

        step = steps[0]
        if isinstance(step, dict):
            self.press_until(step, 0, after)
        else:
            self.evaluate(
                step,
                lambda result: after([f"step did nothing: {step}"] if result is False else [str(item) for item in result] if isinstance(result, list) else []),
            )

    def check(self):
        script = f"window.__harness.verify({json.dumps({**self.scenario, 'window': self.size})})"
        deadline = time.monotonic() + RECHECK_S

        def verify(problems):
            if problems and time.monotonic() < deadline:
                GLib.timeout_add(RECHECK_PAUSE_MS, lambda: self.evaluate(script, verify) and False)
            elif problems:
                self.fail("; ".join(problems))
            else:
                self.save()
                print(f"ok   {self.where}")
                GLib.idle_add(self.next)

        self.evaluate(script, verify)
        return False

    def save(self):
        width, height = self.size["width"], self.size["height"]
        out_dir = os.path.join(OUT_DIR, f"{width}x{height}")
        os.makedirs(out_dir, exist_ok=True)
        pixbuf = Gdk.pixbuf_get_from_window(self.window.get_window(), 0, 0, width, height)
        if pixbuf is None:
            self.failures.append(f"{self.where}: the window could not be read")
            return
        pixbuf.savev(os.path.join(out_dir, f"{self.scenario['name']}.png"), "png", [], [])


def main():
    with open(os.path.join(HERE, "scenarios.json"), encoding="utf-8") as file:
        only = os.environ.get("VELMORA_SCREENS")
        scenarios = [scenario for scenario in json.load(file) if not only or re.search(only, scenario["name"])]
    with open(os.path.join(HERE, "windows.json"), encoding="utf-8") as file:
        sizes = json.load(file)
    with open(os.path.join(HERE, "fakeBridge.js"), encoding="utf-8") as file:
        bridge_source = file.read()
    if not os.path.exists(os.path.join(PAGE_DIR, "index.html")):
        print(f"no screenshot page in {PAGE_DIR}: build it first", file=sys.stderr)
        return 1
    server = serve_page()
    run = Run(scenarios, sizes, f"http://127.0.0.1:{server.server_address[1]}/index.html", bridge_source)
    GLib.idle_add(run.next)
    GLib.timeout_add_seconds(
        READY_TIMEOUT_S * (len(run.jobs) + 2), lambda: (run.failures.append("run timed out"), Gtk.main_quit())
    )
    Gtk.main()
    server.shutdown()
    print(f"WebKitGTK: {len(run.jobs) - len(run.failures)} of {len(run.jobs)} screens rendered into {OUT_DIR}")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
