#!/usr/bin/env python3
"""scripts/dev-stack, started for real: the back-end answers on https://localhost:8443 under the stack's CA, a
granted account's subscription link carries traffic through a real tunnel (a v2ray client, the stack's node, its
echo server), and stopping leaves no process and no open port behind.

usage: dev_stack_test.py --build-dir BUILD_DIR
"""

import argparse
import hashlib
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DEV_STACK = REPO / "scripts" / "dev-stack"
PRODUCT = json.loads((REPO / "product.json").read_text(encoding="utf-8"))
API_ORIGIN = PRODUCT["environments"]["dev"]["apiOrigin"]
IP_ECHO_HOST = PRODUCT["ipEchoHost"]
BUILD_DIR = None

NO_PROXY = urllib.request.ProxyHandler({})

# The saving that the membership page's yearly card announces in its fixed badge ("推荐 · 省23%").
BADGE_SAVING_PERCENT = int(re.search(r"省(\d+)%", (REPO / "web/src/ui/membership/PlanCard.tsx").read_text(encoding="utf-8"))[1])


def yearly_saving_percent(plans):
    """What a year of the yearly plan saves on twelve months of the monthly one, in whole percent."""
    return round(100 * (1 - plans["yearly"]["periodAmountMinor"] / (12 * plans["monthly"]["periodAmountMinor"])))


def eventually(check, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {seconds} s")
        time.sleep(0.2)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_mentioning(text):
    """Pids of live processes whose command line names `text`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text in cmdline and state != "Z" and int(entry.name) != os.getpid():
            found.append(int(entry.name))
    return found


def leading_zero_bits(digest):
    bits = 0
    for byte in digest:
        if byte:
            return bits + 8 - byte.bit_length()
        bits += 8
    return bits


class Api:
    def __init__(self, ca_file):
        self.opener = urllib.request.build_opener(
            NO_PROXY, urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=str(ca_file))))

    def call(self, method, path, body=None, token=None):
        """The answer's status and its body (JSON where it is JSON)."""
        headers = {"accept": "application/json"}
        if token:
            headers["authorization"] = f"Bearer {token}"
        data = None
        if body is not None:
            headers["content-type"] = "application/json; charset=utf-8"
            data = json.dumps(body).encode()
        request = urllib.request.Request(API_ORIGIN + path, data=data, method=method, headers=headers)
        try:
            with self.opener.open(request, timeout=10) as answer:
                status, text = answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            status, text = error.code, error.read().decode()
        try:
            return status, json.loads(text)
        except json.JSONDecodeError:
            return status, text


class StackRun:
    """One run of scripts/dev-stack in a fresh stack folder; always ends it, by force when it must."""

    def __init__(self, test, *command):
        self.folder = Path(tempfile.mkdtemp(prefix="velmora-stack-"))
        self.state_file = self.folder / "state.json"
        self.log = open(self.folder / "dev-stack.out", "w+b")
        args = [str(DEV_STACK), "--build-dir", str(BUILD_DIR), "--stack-dir", str(self.folder)]
        if command:
            args += ["--", *command]
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        test.addCleanup(self.end)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def state(self):
        def ready():
            if self.process.poll() is not None:
                raise AssertionError(f"dev-stack ended early:\n{self.output()}")
            return self.state_file.exists() and json.loads(self.state_file.read_text())
        return eventually(ready, 30, "the stack is up")

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.log.close()
        subprocess.run(["rm", "-rf", str(self.folder)], check=False)


class DevStackTest(unittest.TestCase):
    def admin(self, state, *args):
        binary = Path(BUILD_DIR) / "server" / "velmora-server"
        return subprocess.run([str(binary), "admin", "--database", state["database"], *args], check=True,
                              capture_output=True, text=True, timeout=30).stdout

    def sign_in(self, api, state, email):
        status, pow_answer = api.call("POST", "/v1/auth/pow", {"email": email})
        self.assertEqual(status, 200, pow_answer)
        challenge, difficulty = pow_answer["challenge"], pow_answer["difficulty"]
        nonce = 0
        while leading_zero_bits(hashlib.sha256(f"{challenge}:{nonce}".encode()).digest()) < difficulty:
            nonce += 1
        status, sent = api.call("POST", "/v1/auth/otp", {"email": email, "powChallenge": challenge, "powNonce": nonce})
        self.assertEqual(status, 200, sent)
        mails = sorted(Path(state["outbox"]).glob("*.eml"))
        code = next(line.strip() for line in mails[-1].read_text().splitlines()
                    if line.strip().isdigit() and len(line.strip()) == 6)
        status, session = api.call("POST", "/v1/auth/verify", {"email": email, "code": code})
        self.assertEqual(status, 200, session)
        return session["accessToken"]

    def through_tunnel(self, folder, link):
        """GET http://<IP-echo host>/ through a v2ray client of this vless link; the body, or None on failure."""
        parsed = urllib.parse.urlsplit(link)
        port = free_port()
        config = {
            "inbounds": [{"listen": "127.0.0.1", "port": port, "protocol": "http"}],
            "outbounds": [{
                "protocol": "vless",
                "settings": {"vnext": [{"address": parsed.hostname, "port": parsed.port,
                                        "users": [{"id": parsed.username, "encryption": "none"}]}]},
                "streamSettings": {"network": "tcp", "security": "none"},
            }],
        }
        (folder / "client.json").write_text(json.dumps(config))
        client = subprocess.Popen(["/usr/bin/v2ray", "-config", "client.json"], cwd=folder,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            eventually(lambda: port_open(port), 10, "the v2ray client listens")
            proxy = urllib.request.build_opener(urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{port}"}))
            try:
                with proxy.open(f"http://{IP_ECHO_HOST}/", timeout=5) as answer:
                    return answer.read().decode() if answer.status == 200 else None
            except (urllib.error.URLError, ConnectionError, OSError):
                return None
        finally:
            client.terminate()
            client.wait(10)

    def assert_all_gone(self, run, state):
        self.assertFalse(run.state_file.exists())
        self.assertEqual(processes_mentioning(str(run.folder)), [])
        for port in (state["apiPort"], state["nodePort"], state["echoPort"]):
            self.assertFalse(port_open(port), f"port {port} is still open")

    def test_serves_the_api_and_a_working_tunnel_and_stops_cleanly(self):
        run = StackRun(self)
        state = run.state()
        ca = state["caFile"]

        # The native client's road: libcurl trusting the stack's CA, under the name and under the address.
        for origin in (API_ORIGIN, f"https://127.0.0.1:{state['apiPort']}"):
            pricing = json.loads(subprocess.run(
                ["curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--max-time", "10",
                 "--cacert", ca, f"{origin}/v1/pricing"], check=True, capture_output=True, text=True).stdout)
            self.assertEqual(set(pricing["plans"]), {"yearly", "monthly", "quarterly"})
            self.assertTrue(all(plan["currency"] == "CNY" and plan["periodAmountMinor"] > 0
                                for plan in pricing["plans"].values()))
            self.assertEqual(yearly_saving_percent(pricing["plans"]), BADGE_SAVING_PERCENT)
        city = json.loads(subprocess.run(
            ["curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--max-time", "10",
             "--cacert", ca, f"{API_ORIGIN}/v1/geo/city"], check=True, capture_output=True, text=True).stdout)
        self.assertEqual(city["city"], "本机")
        refused = subprocess.run(["curl", "--silent", "--noproxy", "*", "--max-time", "10", f"{API_ORIGIN}/v1/pricing"],
                                 capture_output=True)
        self.assertNotEqual(refused.returncode, 0, "the certificate must not pass without the stack's CA")

        api = Api(ca)
        token = self.sign_in(api, state, "tunnel@example.com")
        status, refusal = api.call("GET", "/v1/me/subscription", token=token)
        self.assertEqual((status, refusal["error"]["code"]), (403, "ENTITLEMENT_REQUIRED"))

        self.admin(state, "grant", "tunnel@example.com", "30")
        status, text = api.call("GET", "/v1/me/subscription", token=token)
        self.assertEqual(status, 200, text)
        links = [line for line in text.splitlines() if line.startswith("vless://")]
        self.assertEqual(len(links), 1, text)
        self.assertEqual(urllib.parse.urlsplit(links[0]).port, state["nodePort"])

        tunnel = Path(run.folder) / "client"
        tunnel.mkdir()
        # The node takes the new account within a refresh or two; then the echo server answers through it.
        self.assertEqual(eventually(lambda: self.through_tunnel(tunnel, links[0]), 20, "the tunnel carries traffic"),
                         "127.0.0.1")
        stranger = links[0].replace(urllib.parse.urlsplit(links[0]).username, "00000000-0000-4000-8000-000000000000")
        self.assertIsNone(self.through_tunnel(tunnel, stranger), "an id the back-end did not grant must not pass")

        state = json.loads(run.state_file.read_text())
        stopped = subprocess.run([str(DEV_STACK), "stop", "--stack-dir", str(run.folder)],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        self.assertEqual(run.process.wait(10), 0, run.output())
        self.assert_all_gone(run, state)

    def test_runs_a_command_with_the_ca_and_stops_when_it_ends(self):
        run = StackRun(self, "sh", "-c", 'curl --silent --fail --noproxy "*" --max-time 10 --cacert "$VELMORA_DEV_CA" '
                                         f'{API_ORIGIN}/v1/pricing >/dev/null && exit 7')
        state = run.state()
        self.assertEqual(run.process.wait(30), 7, run.output())
        self.assert_all_gone(run, state)

    def test_a_killed_stack_takes_its_processes_along(self):
        run = StackRun(self)
        state = run.state()
        self.assertEqual(len(processes_mentioning(str(run.folder))), 3)  # the stack, the back-end, the node
        run.process.send_signal(signal.SIGKILL)
        run.process.wait(10)
        eventually(lambda: processes_mentioning(str(run.folder)) == [], 10, "the back-end and the node end")
        for port in (state["apiPort"], state["nodePort"], state["echoPort"]):
            self.assertFalse(port_open(port), f"port {port} is still open")

    def test_refuses_a_second_stack_on_the_same_port(self):
        first = StackRun(self)
        state = first.state()
        second = StackRun(self)
        self.assertEqual(second.process.wait(30), 1)
        self.assertIn(f"port {state['apiPort']} is already in use", second.output())
        self.assertTrue(first.state_file.exists())
        first.process.send_signal(signal.SIGINT)
        self.assertEqual(first.process.wait(20), 0, first.output())
        self.assert_all_gone(first, state)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    options, rest = parser.parse_known_args()
    BUILD_DIR = Path(options.build_dir).resolve()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
