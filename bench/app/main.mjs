// The desktop app's own figures, each beside its reference in the same run:
//   - cold start (process start -> page ready) and idle memory, beside a bare WebKitGTK window on a one-line page;
//   - click -> "connected" with the real sidecar, beside the sidecar's own time to listen on the same configuration.
// The page's proof-of-work rate in the app's engine is bench/pow-hashrate's.
// Run by hand after a build, under a display and a session bus:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- node bench/app/main.mjs [ROUNDS] [--cold-start]
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { AppRun, User, processesOf } from "../../e2e/lib/app.mjs";
import { phase, waitReady } from "../../e2e/lib/page.mjs";
import { Stack } from "../../e2e/lib/stack.mjs";
import { waitUntil } from "../../e2e/lib/webdriver.mjs";
import { evaluate, startWithLines } from "../lines.mjs";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "..");
const buildDir = path.join(repo, "build", "dev");
const appBinary = path.join(buildDir, "native", "VelmoraWin");
const rounds = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 5);
// "--cold-start" measures only the cold start and the idle memory (no local stack, no sidecar).
const coldStartOnly = process.argv.includes("--cold-start");
const root = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-bench-"));
const rows = [];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

/**
 * Proportional set size (KiB) of `pid` and every process below it (smaps_rollup of each), as `total` and by
 * the kind of process in `byKind`: "ui" for `pid` itself, else the process name (the web and network processes).
 */
function treePss(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  let total = 0;
  const byKind = {};
  const walk = (each) => {
    try {
      const rollup = fs.readFileSync(`/proc/${each}/smaps_rollup`, "utf8");
      const pss = Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
      const kind = each === pid ? "ui" : fs.readFileSync(`/proc/${each}/comm`, "utf8").trim();
      total += pss;
      byKind[kind] = (byKind[kind] ?? 0) + pss;
    } catch {
      // ended meanwhile
    }
    for (const child of children.get(each) ?? []) walk(child);
  };
  walk(pid);
  return { total, byKind };
}

function stop(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once("exit", done);
    child.kill("SIGKILL");
  });
}

// The start-up's stages as the app reports them on its test control, and the page's own timings, in order.
const nativeStages = [
  ["stage single instance", "libraries loaded, single-instance check (a second start prints nothing)"],
  ["stage context assembled", "HTTP client, asset table and icons"],
  ["stage gtk ready", "GTK initialised"],
  ["stage window and web view", "window and web view created"],
  ["stage window shown", "page load started, window shown"],
  ["stage schemes registered", "setup: link scheme registered"],
  ["stage tray created", "setup: tray icon created"],
  ["setup done", "setup: orphan check done"],
];
const pageStages = [
  ["fetchStart", "page: navigation starts (web process up)"],
  ["responseEnd", "page: document received"],
  ["domContentLoadedEventEnd", "page: script parsed and run"],
  ["first-contentful-paint", "page: first paint"],
];
const callStages = [
  ["call app_info ", "IPC: app_info answered (\"正在启动…\" gives way)"],
  ["call app_startup ", "IPC: app_startup answered (orphan check)"],
  ["call settings_get ", "IPC: first settings_get answered"],
  ["call session_read ", "IPC: session_read answered (restore ends)"],
];

/** The app's start-up timeline: ms from process start for each stage it passed. */
async function timeline(run, pageTimings) {
  const stages = {};
  for (const [line, label] of [...nativeStages, ...callStages]) {
    const at = run.lines.findIndex((each) => each.startsWith(line));
    if (at >= 0) stages[label] = run.times[at];
  }
  const origin = pageTimings.origin - run.startedAt;
  for (const [name, label] of pageStages) {
    const value = pageTimings.entries[name];
    if (value !== undefined) stages[label] = origin + value;
  }
  return stages;
}

const pageTimingsScript = `const navigation = performance.getEntriesByType("navigation")[0].toJSON();
  for (const paint of performance.getEntriesByType("paint")) navigation[paint.name] = paint.startTime;
  return { origin: performance.timeOrigin, entries: navigation };`.replace(/\n/g, " ");

/** One start of the app for `user` until the signed-out connection page is drawn; then its idle memory. */
async function appColdStart(user) {
  const env = { ...user.env(), VELMORA_TEST_CONTROL: "1" };
  const run = startWithLines(appBinary, [], env);
  const { child, lines } = run;
  let asked = 0;
  await waitUntil("the app's page to be ready", () => {
    const answers = lines.filter((line) => line.startsWith("eval ok "));
    if (answers.some((line) => line === "eval ok true")) return true;
    if (asked <= answers.length + lines.filter((line) => line.startsWith("eval error")).length) {
      child.stdin.write("eval const t = document.body.innerText; return t.includes('未登录') && !t.includes('正在启动…');\n");
      asked += 1;
    }
    return false;
  }, { intervalMs: 5, timeoutMs: 30000 });
  const ready = performance.now() - run.started;
  const stages = await timeline(run, await evaluate(run, pageTimingsScript));
  await new Promise((done) => setTimeout(done, 3000));
  const memory = treePss(child.pid);
  await stop(child);
  return { ready, memory, stages };
}

async function bareWebKit() {
  const script = `
import gi, sys, time
gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2
window = Gtk.Window(); view = WebKit2.WebView(); window.add(view); window.set_default_size(890, 612)
def changed(view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        print("loaded", flush=True)
view.connect("load-changed", changed)
view.load_html("<!doctype html><title>x</title><p>ready</p>", "about:blank")
window.show_all(); Gtk.main()`;
  const { child, lines, started } = startWithLines("/usr/bin/python3", ["-c", script], process.env);
  await waitUntil("the bare window to load", () => lines.includes("loaded"), { intervalMs: 5, timeoutMs: 30000 });
  const ready = performance.now() - started;
  await new Promise((done) => setTimeout(done, 3000));
  const memory = treePss(child.pid);
  await stop(child);
  return { ready, memory };
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** The sidecar alone on `config`: spawn -> its SOCKS port 10800 accepts. */
async function sidecarListen(config) {
  const folder = fs.mkdtempSync(path.join(root, "sidecar-"));
  fs.copyFileSync(config, path.join(folder, "config.json"));
  const started = performance.now();
  const child = spawn(path.join(repo, "Vendor", "bin", "xray"), ["run", "-c", "config.json"], {
    cwd: folder,
    env: { ...process.env, XRAY_LOCATION_ASSET: path.join(repo, "Vendor", "geo") },
    stdio: "ignore",
  });
  await waitUntil("the sidecar to listen", () => portOpen(10800), { intervalMs: 2, timeoutMs: 10000 });
  const elapsed = performance.now() - started;
  await stop(child);
  await waitUntil("port 10800 to close", async () => !(await portOpen(10800)), { intervalMs: 10 });
  return elapsed;
}

async function main() {
  console.log(`rounds: ${rounds}; ${os.cpus().length} × ${os.cpus()[0].model}`);

  // Each user's first start registers the link scheme with the desktop (xdg-mime); later starts find it in place.
  const first = [];
  const later = [];
  const bare = [];
  for (let i = 0; i < rounds; i += 1) {
    const user = new User(root, `cold-${i}`);
    first.push(await appColdStart(user));
    later.push(await appColdStart(user));
    bare.push(await bareWebKit());
  }
  const readyOf = (runs) => ms(median(runs.map((r) => r.ready)));
  rows.push(["cold start: process start -> page ready (a later start)", readyOf(later),
    "bare WebKitGTK window, start -> first load", readyOf(bare)]);
  rows.push(["cold start: the same, a new user's first start", readyOf(first),
    "bare WebKitGTK window, start -> first load", readyOf(bare)]);
  rows.push(["idle memory (PSS, app + web processes)", mib(median(later.map((r) => r.memory.total))),
    "bare WebKitGTK window (PSS, all processes)", mib(median(bare.map((r) => r.memory.total)))]);
  console.log("\ncold start timeline (median ms from process start):\n| stage | first start | later start |\n|---|---|---|");
  const at = (runs, label) => median(runs.map((r) => r.stages[label] ?? Infinity));
  const labels = [...new Set(later.flatMap((r) => Object.keys(r.stages)))].sort((a, b) => at(later, a) - at(later, b));
  for (const label of labels) console.log(`| ${label} | ${at(first, label).toFixed(0)} | ${at(later, label).toFixed(0)} |`);
  console.log(`| signed-out connection page drawn (page ready) | ${readyOf(first)} | ${readyOf(later)} |`);
  console.log(`| bare WebKitGTK window: load finished | ${readyOf(bare)} | ${readyOf(bare)} |`);
  const spread = (runs) => runs.map((r) => r.ready.toFixed(0)).join(", ");
  console.log(`\neach round, ms: first start ${spread(first)}; later start ${spread(later)}; bare window ${spread(bare)}`);
  console.log("\nidle memory by process (median PSS, 3 s after ready):\n| process | app (a later start) | bare window |\n|---|---|---|");
  const kindOf = (runs, kind) => mib(median(runs.map((r) => r.memory.byKind[kind] ?? 0)));
  for (const kind of [...new Set([...later, ...bare].flatMap((r) => Object.keys(r.memory.byKind)))]) {
    console.log(`| ${kind === "ui" ? "UI process (the app; python3 for the bare window)" : kind} | ${kindOf(later, kind)} | ${kindOf(bare, kind)} |`);
  }

  if (!coldStartOnly) await connectFigures();

  console.log("\n| figure | value | reference | value |\n|---|---|---|---|");
  for (const row of rows) console.log(`| ${row.join(" | ")} |`);
  fs.rmSync(root, { recursive: true, force: true });
}

async function connectFigures() {
  const log = fs.openSync(path.join(root, "stack.log"), "a");
  const stack = await Stack.start({ repo, buildDir, stackDir: path.join(root, "stack"), log });
  let run;
  try {
    const email = "bench@example.com";
    const session = await stack.phoneSession(email);
    execFileSync(path.join(buildDir, "server", "velmora-server"), ["admin", "--database", stack.state.database, "grant", email, "30"]);
    await waitUntil("the node to serve the account", () => fs.readFileSync(path.join(root, "stack.log"), "utf8").includes("serves 1 account"), { timeoutMs: 30000 });
    const user = new User(root, "connect");
    run = await AppRun.start({ user, app: appBinary, devCa: stack.state.caFile, logDir: root });
    await waitReady(run.session);
    await run.session.executeAsync(
      "const done = arguments[arguments.length - 1]; window.__VELMORA__.invoke('session_save', {session: arguments[0]}).then(done, done);",
      [{ accessToken: session.accessToken, expiresAt: session.expiresAt }]);
    await run.session.navigate("velmora-app://localhost/index.html");
    await waitReady(run.session);
    await waitUntil("the nodes", () => run.session.execute("return document.body.innerText.includes('最优路线');"), { timeoutMs: 20000 });

    const clicks = [];
    let config;
    for (let i = 0; i < rounds; i += 1) {
      const elapsed = await run.session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const orb = document.querySelector('.connection-orb');
        const started = performance.now();
        const watch = new MutationObserver(() => {
          if (orb.classList.contains('connection-orb--connected')) { watch.disconnect(); done(performance.now() - started); }
          if (orb.classList.contains('connection-orb--failed')) { watch.disconnect(); done(-1); }
        });
        watch.observe(orb, { attributes: true });
        orb.click();`);
      if (elapsed < 0) throw new Error("the connect failed");
      clicks.push(elapsed);
      if (!config) {
        const [sidecar] = processesOf("v2ray", user.root);
        config = path.join(root, "connect-config.json");
        fs.copyFileSync(path.join(fs.readlinkSync(`/proc/${sidecar}/cwd`), "config.json"), config);
      }
      await run.session.execute("document.querySelector('.connection-orb').click();");
      await waitUntil("idle", async () => (await phase(run.session)) === "idle");
      await waitUntil("port 10800 to close", async () => !(await portOpen(10800)), { intervalMs: 10 });
    }
    const listens = [];
    for (let i = 0; i < rounds; i += 1) listens.push(await sidecarListen(config));
    rows.push(["click -> \"connected\" (real sidecar, loopback node)", ms(median(clicks)),
      "sidecar alone: spawn -> port 10800 listens", ms(median(listens))]);
  } finally {
    if (run) await run.stop();
    await stack.stop();
  }
}

await main();
