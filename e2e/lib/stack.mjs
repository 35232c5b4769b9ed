// The local service stack (scripts/dev-stack) in a folder of the suite's own, and the calls the suite makes to
// the back-end itself: the outbox's codes, the dev checkout and sign-in forms, a phone's own session.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { waitUntil } from "./webdriver.mjs";

export class Stack {
  static async start({ repo, buildDir, stackDir, log }) {
    const child = spawn(path.join(repo, "scripts", "dev-stack"), ["--build-dir", buildDir, "--stack-dir", stackDir], {
      stdio: ["ignore", log, log],
    });
    const stack = new Stack(child, stackDir);
    const stateFile = path.join(stackDir, "state.json");
    await waitUntil("the stack's state.json", () => {
      if (child.exitCode !== null) throw new Error(`dev-stack ended with ${child.exitCode}`);
      return fs.existsSync(stateFile);
    }, { timeoutMs: 60000 });
    stack.state = JSON.parse(fs.readFileSync(stateFile, "utf8"));
    stack.ca = fs.readFileSync(stack.state.caFile);
    return stack;
  }

  constructor(child, dir) {
    this.child = child;
    this.dir = dir;
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async stop() {
    if (!this.running) return;
    const ended = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 20000);
    await ended;
    clearTimeout(timer);
  }

  /** One HTTPS request to the back-end; answers {status, headers, body (text)}. */
  request(method, url, { json, form, token } = {}) {
    const target = new URL(url, this.state.apiOrigin);
    const headers = {};
    let body;
    if (json !== undefined) {
      body = JSON.stringify(json);
      headers["Content-Type"] = "application/json";
    } else if (form !== undefined) {
      body = new URLSearchParams(form).toString();
      headers["Content-Type"] = "application/x-www-form-urlencoded";
    }
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body !== undefined) headers["Content-Length"] = Buffer.byteLength(body);
    return new Promise((resolve, reject) => {
      const call = https.request(target, { method, headers, ca: this.ca, timeout: 15000 }, (answer) => {
        const chunks = [];
        answer.on("data", (chunk) => chunks.push(chunk));
        answer.on("end", () =>
          resolve({ status: answer.statusCode, headers: answer.headers, body: Buffer.concat(chunks).toString("utf8") }),
        );
      });
      call.on("timeout", () => call.destroy(new Error(`${method} ${url} timed out`)));
      call.on("error", reject);
      call.end(body);
    });
  }

  async api(method, url, options) {
    const answer = await this.request(method, url, options);
    if (answer.status >= 300) throw new Error(`${method} ${url}: ${answer.status} ${answer.body}`);
    return answer.body === "" ? null : JSON.parse(answer.body);
  }

  /** The six-digit code of the newest mail to `email` that arrived after `since` (ms). */
  async signInCode(email, since) {
    const outbox = this.state.outbox;
    return waitUntil(`a sign-in code for ${email} in ${outbox}`, () => {
      const mails = (fs.existsSync(outbox) ? fs.readdirSync(outbox) : [])
        .map((name) => path.join(outbox, name))
        .filter((file) => fs.statSync(file).mtimeMs >= since)
        .map((file) => fs.readFileSync(file, "utf8"))
        .filter((text) => text.includes(email));
      const last = mails.at(-1);
      return last?.match(/^(\d{6})\r?$/m)?.[1];
    }, { timeoutMs: 30000 });
  }

  /** A session of `email`'s own, as the phone app holds one (proof of work, code, verify): {accessToken, expiresAt, user}. */
  async phoneSession(email) {
    const since = Date.now() - 1000;
    const { challenge, difficulty } = await this.api("POST", "/v1/auth/pow", { json: { email } });
    let nonce = 0;
    while (!hasLeadingZeroBits(createHash("sha256").update(`${challenge}:${nonce}`).digest(), difficulty)) nonce += 1;
    await this.api("POST", "/v1/auth/otp", { json: { email, powChallenge: challenge, powNonce: nonce } });
    const code = await this.signInCode(email, since);
    return this.api("POST", "/v1/auth/verify", { json: { email, code } });
  }
}

export function hasLeadingZeroBits(digest, difficulty) {
  const whole = Math.floor(difficulty / 8);
  for (let i = 0; i < whole; i += 1) if (digest[i] !== 0) return false;
  const spare = difficulty % 8;
  return spare === 0 || digest[whole] >> (8 - spare) === 0;
}
