// The whole road as a user meets it: the real app window (driven through WebKitWebDriver), the real back-end and
// vless node of scripts/dev-stack, and the real sidecar. The steps run in order and build on each other.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { AppRun, User, processAlive, processesOf } from "./lib/app.mjs";
import {
  activeMode, bodyText, clickButton, clickOrb, maskEmail, phase, waitFor, waitGone, waitPhase, waitReady, waitText,
} from "./lib/page.mjs";
import { readProxy, writeProxy } from "./lib/registry.mjs";
import { Stack } from "./lib/stack.mjs";
import { waitUntil } from "./lib/webdriver.mjs";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const buildDir = path.resolve(process.env.VELMORA_BUILD_DIR ?? path.join(repo, "build", "dev"));
const appBinary = path.join(buildDir, "native", "VelmoraWin");
const shotDir = path.join(buildDir, "e2e");
const root = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-"));
const stepLimit = 120_000;

// The user's own proxy values before the app ever ran; every disconnect and repair must bring them back.
const userProxy = { ProxyEnable: 0, ProxyServer: "proxy.corp.example:3128", ProxyOverride: "*.corp.example;<local>" };
const tunnelProxy = { ProxyEnable: 1, ProxyServer: "127.0.0.1:10802", ProxyOverride: "*.corp.example;<local>" };

const emails = { first: "alice.e2e@example.com", phone: "bob.phone@example.com", browser: "carol.browser@example.com" };

let stack;
let user;
let run;
const runs = [];

async function start() {
  run = await AppRun.start({ user, app: appBinary, devCa: stack.state.caFile, logDir: root });
  runs.push(run);
  return run;
}

let shots = 0;
async function shot(name) {
  shots += 1;
  const file = path.join(shotDir, `${String(shots).padStart(2, "0")}-${name}.png`);
  fs.writeFileSync(file, await run.session.screenshot());
}

/** One plain HTTP GET in absolute form through the app's system-proxy port. */
function getThroughProxy(host) {
  return new Promise((resolve, reject) => {
    const call = http.request(
      { host: "127.0.0.1", port: 10802, method: "GET", path: `http://${host}/`, headers: { Host: host }, timeout: 10000 },
      (answer) => {
        let body = "";
        answer.on("data", (chunk) => (body += chunk));
        answer.on("end", () => resolve({ status: answer.statusCode, body }));
      },
    );
    call.on("timeout", () => call.destroy(new Error("no answer through 127.0.0.1:10802")));
    call.on("error", reject);
    call.end();
  });
}

function sidecars() {
  return processesOf("v2ray", user.root);
}

function stackLog() {
  return fs.readFileSync(path.join(root, "stack.log"), "utf8");
}

/** The node serves the accounts with a membership, re-read every 2 s: wait until it serves `count` of them. */
async function nodeServes(count) {
  await waitUntil(`the node to serve ${count} account(s)`, () =>
    JSON.parse(execFileSync(path.join(buildDir, "server", "velmora-server"),
      ["admin", "--database", stack.state.database, "node-clients"], { encoding: "utf8" })).length >= count);
  // The stack restarts the node after it has read the list; give that restart its turn.
  await waitUntil("the node's restart", () => stackLog().includes(`serves ${count} account(s)`), { timeoutMs: 15000 });
}

function storedFiles() {
  const files = {};
  for (const name of ["token.bin", "account.json", "subscription.json", "device-identity.bin", "settings.json"]) {
    const file = user.file(name);
    files[name] = fs.existsSync(file) ? fs.readFileSync(file).toString("base64") : null;
  }
  return files;
}

before(async () => {
  // The folder is also the build's own for this suite: only the last run's pictures go.
  fs.mkdirSync(shotDir, { recursive: true });
  for (const name of fs.readdirSync(shotDir)) if (name.endsWith(".png")) fs.rmSync(path.join(shotDir, name));
  const log = fs.openSync(path.join(root, "stack.log"), "a");
  stack = await Stack.start({ repo, buildDir, stackDir: path.join(root, "stack"), log });
  user = new User(root, "desktop-user");
  writeProxy(user.configHome, userProxy);
});

after(async () => {
  for (const each of runs) await each.stop();
  for (const pid of processesOf("v2ray", root)) process.kill(pid, "SIGKILL");
  if (stack) await stack.stop();
  if (process.env.E2E_KEEP !== "1") fs.rmSync(root, { recursive: true, force: true });
});

test("first start: ready, signed out, smart mode; the connect orb opens the sign-in window", { timeout: stepLimit }, async () => {
  await start();
  await waitReady(run.session);
  assert.equal(await phase(run.session), "idle");
  assert.match(await bodyText(run.session), /未登录/);
  assert.equal(await activeMode(run.session), "智能模式");
  await shot("first-start");

  await clickOrb(run.session);
  await waitFor(run.session, '[role="dialog"][aria-label="登录"]');
  await shot("sign-in-window");
});

test("e-mail sign-in: proof of work, the code from the outbox, signed in with the masked address shown", { timeout: stepLimit }, async () => {
  await clickButton(run.session, "邮箱", '[aria-label="登录"]');
  const input = await waitFor(run.session, "#login-email");
  await run.session.type(input, emails.first);
  const since = Date.now() - 1000;
  await clickButton(run.session, "下一步 发送验证码");
  const code = await stack.signInCode(emails.first, since);
  const otp = await waitFor(run.session, "#login-otp", 30000);
  await shot("code-form");
  await run.session.type(otp, code);
  await waitGone(run.session, '[aria-label="登录"]', 20000);
  await waitText(run.session, maskEmail(emails.first));
  assert.ok(fs.existsSync(user.file("token.bin")), "the session is stored");
  assert.equal(JSON.parse(fs.readFileSync(user.file("account.json"), "utf8")).email, emails.first);
  await shot("signed-in");
});

test("connect without membership shows the plans; paying in the dev checkout makes the page a member", { timeout: stepLimit }, async () => {
  await clickOrb(run.session);
  const pay = await waitFor(run.session, 'button[aria-label="打开支付页面"]:not([disabled])', 30000);
  await shot("membership-page");
  assert.equal(sidecars().length, 0, "nothing connects without a membership");

  await run.session.click(pay);
  const checkout = await waitUntil("the checkout link opened in the browser", () =>
    user.openedLinks().find((link) => link.includes("/dev/checkout/")));
  assert.ok(checkout.startsWith(`${stack.state.apiOrigin}/dev/checkout/`), checkout);
  const paid = await stack.request("POST", checkout, { form: {} });
  assert.equal(paid.status, 200, paid.body);

  // The payment poll sees the paid session; the account is read again and the crown shows.
  await waitFor(run.session, 'img[alt="VIP 会员"]', 30000);
  assert.equal(JSON.parse(fs.readFileSync(user.file("account.json"), "utf8")).entitlementStatus, "active");
  await shot("member");
});

test("connect: connected with its timer, the system proxy on 10802 with the user's values kept, traffic through the tunnel", { timeout: stepLimit }, async () => {
  await nodeServes(1);
  await run.session.click(await run.session.find('button[aria-label="返回上一页"]'));
  await waitFor(run.session, ".connection-orb");
  await clickOrb(run.session);
  await waitPhase(run.session, "connected", 30000);
  await waitUntil("the timer to tick", async () =>
    /^00:0[1-9]$/.test(await run.session.execute("return document.querySelector('.connection-orb__timer')?.innerText ?? '';")));

  assert.deepEqual(readProxy(user.configHome), tunnelProxy);
  const backup = JSON.parse(fs.readFileSync(user.file("proxy-backup.json"), "utf8"));
  assert.deepEqual(backup, { enable: false, server: userProxy.ProxyServer, override: userProxy.ProxyOverride });
  const echoed = await getThroughProxy(stack.state.ipEchoHost);
  assert.deepEqual(echoed, { status: 200, body: "127.0.0.1" });
  assert.equal(sidecars().length, 1);
  await shot("connected");
});

test("a mode change while connected reconnects; the tray's disconnect brings the page to idle and restores the proxy", { timeout: stepLimit }, async () => {
  const [before] = sidecars();
  await clickButton(run.session, "全局模式");
  await waitUntil("a new sidecar in global mode", async () => {
    const now = sidecars();
    return now.length === 1 && now[0] !== before && (await phase(run.session)) === "connected";
  }, { timeoutMs: 30000 });
  assert.equal(await activeMode(run.session), "全局模式");
  assert.equal(JSON.parse(fs.readFileSync(user.file("settings.json"), "utf8")).tunnel_mode, "global");
  assert.deepEqual(readProxy(user.configHome), tunnelProxy);
  assert.equal((await getThroughProxy(stack.state.ipEchoHost)).body, "127.0.0.1");
  await shot("connected-global");

  await run.tray("disconnect");
  await waitPhase(run.session, "idle", 15000);
  assert.deepEqual(readProxy(user.configHome), userProxy);
  assert.equal(fs.existsSync(user.file("proxy-backup.json")), false);
  await waitUntil("the sidecar to end", () => sidecars().length === 0);
  await shot("tray-disconnected");
});

test("sign-out, QR sign-in confirmed by the phone, browser sign-in through the dev provider", { timeout: stepLimit * 2 }, async () => {
  const logOut = async (email) => {
    await clickButton(run.session, maskEmail(email));
    await clickButton(run.session, "退出登录");
    await clickButton(run.session, "退出", '[role="dialog"]');
    await waitUntil("the stored session to go", () => !fs.existsSync(user.file("token.bin")));
    // Signed out, the window goes back to the connection page.
    await waitFor(run.session, ".connection-orb");
    await waitText(run.session, "未登录");
  };
  await logOut(emails.first);
  await shot("signed-out");

  // QR: the phone scans the code that the window shows and confirms it with its own session.
  const phoneToken = (await stack.phoneSession(emails.phone)).accessToken;
  await clickOrb(run.session);
  await waitFor(run.session, 'img[alt="澄舟登录二维码"]', 20000);
  await shot("qr-sign-in");
  const screen = path.join(root, "qr.png");
  fs.writeFileSync(screen, await run.session.screenshot());
  const scanned = execFileSync("zbarimg", ["--quiet", "--raw", screen], { encoding: "utf8" }).trim();
  const code = new URL(scanned).searchParams.get("q");
  assert.ok(code, scanned);
  await stack.api("POST", "/v1/auth/qr/confirm", { json: { code }, token: phoneToken });
  await waitText(run.session, emails.phone, 15000);
  await shot("qr-confirmed");
  await waitGone(run.session, '[aria-label="登录"]', 15000);
  await waitText(run.session, maskEmail(emails.phone));

  // Browser: the app opens the system browser; the "user" completes the dev provider's form there.
  await logOut(emails.phone);
  await clickOrb(run.session);
  const opened = user.openedLinks().length;
  await clickButton(run.session, "Google", '[aria-label="登录"]');
  let link = await waitUntil("the sign-in link opened in the browser", () => user.openedLinks()[opened]);
  await shot("browser-sign-in-waiting");
  for (let hops = 0; !link.includes("/dev/sign-in"); hops += 1) {
    assert.ok(hops < 5, `no dev sign-in page behind ${link}`);
    const answer = await stack.request("GET", link);
    assert.ok(answer.headers.location, `${link}: ${answer.status}`);
    link = new URL(answer.headers.location, link).toString();
  }
  const state = new URL(link).searchParams.get("state");
  const form = await stack.request("GET", link);
  assert.equal(form.status, 200, form.body);
  const done = await stack.request("POST", "/dev/sign-in", { form: { state, email: emails.browser, action: "allow" } });
  assert.equal(done.status, 200, done.body);
  await waitGone(run.session, '[aria-label="登录"]', 20000);
  await waitText(run.session, maskEmail(emails.browser));
  await shot("browser-signed-in");
});

test("quit from the tray while connected: exit 0, proxy restored, no sidecar; a kill -9 is repaired before the page is ready", { timeout: stepLimit * 2 }, async () => {
  // The browser account becomes a member; a new start reads that from the back-end.
  execFileSync(path.join(buildDir, "server", "velmora-server"),
    ["admin", "--database", stack.state.database, "grant", emails.browser, "30"]);
  await run.tray("quit");
  assert.equal(await run.waitExit(), 0);
  await run.stop();
  await nodeServes(2);

  await start();
  await waitReady(run.session);
  await waitFor(run.session, 'img[alt="VIP 会员"]', 20000);
  await clickOrb(run.session);
  await waitPhase(run.session, "connected", 30000);
  assert.deepEqual(readProxy(user.configHome), tunnelProxy);
  const [sidecar] = sidecars();
  assert.ok(sidecar);
  await shot("connected-before-quit");
  await run.tray("quit");
  assert.equal(await run.waitExit(), 0);
  assert.deepEqual(readProxy(user.configHome), userProxy);
  assert.equal(fs.existsSync(user.file("proxy-backup.json")), false);
  await waitUntil("no sidecar left", () => !processAlive(sidecar) && sidecars().length === 0);
  await run.stop();

  await start();
  await waitReady(run.session);
  await clickOrb(run.session);
  await waitPhase(run.session, "connected", 30000);
  const [killedSidecar] = sidecars();
  run.killHard();
  await waitUntil("the sidecar to die with the app", () => !processAlive(killedSidecar));
  assert.deepEqual(readProxy(user.configHome), tunnelProxy, "a killed app leaves the proxy behind");
  assert.ok(fs.existsSync(user.file("proxy-backup.json")));
  await run.stop();

  await start();
  await waitReady(run.session);
  assert.deepEqual(readProxy(user.configHome), userProxy, "repaired before the page is ready");
  assert.equal(fs.existsSync(user.file("proxy-backup.json")), false);
  assert.equal(await phase(run.session), "idle");
  await shot("repaired-after-kill");
});

test("the back-end stopped: the stored account stays shown, connect reports its fixed words, nothing stored is lost", { timeout: stepLimit }, async () => {
  await run.tray("quit");
  assert.equal(await run.waitExit(), 0);
  await run.stop();
  const stored = storedFiles();
  await stack.stop();

  await start();
  await waitReady(run.session);
  await waitText(run.session, maskEmail(emails.browser));
  // The nodes come from the back-end; with none fetched yet, connect fetches them first and says so when it fails.
  await clickOrb(run.session);
  await waitText(run.session, "订阅拉取失败，请稍后重试", 20000);
  assert.equal(await phase(run.session), "idle");
  assert.equal(sidecars().length, 0);
  assert.deepEqual(readProxy(user.configHome), userProxy);
  await shot("back-end-stopped");
  await run.tray("quit");
  assert.equal(await run.waitExit(), 0);
  assert.deepEqual(storedFiles(), stored);
  assert.ok(stored["token.bin"] && stored["account.json"] && stored["subscription.json"]);
});
