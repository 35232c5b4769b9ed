// A small W3C WebDriver client: the commands the suite uses, against one WebKitWebDriver.
import { spawn } from "node:child_process";
import net from "node:net";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.code = value?.error;
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitUntil(what, check, { timeoutMs = 15000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
    }
    await new Promise((done) => setTimeout(done, intervalMs));
  }
}

/** One WebKitWebDriver process; `env` is what the browser it starts (the app) inherits. */
export class Driver {
  /** `stdio` as child_process takes it; the browser inherits the driver's standard streams. */
  static async start({ env, stdio }) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitUntil("WebKitWebDriver to answer", async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
      const answer = await fetch(`${driver.base}/status`).catch(() => null);
      return answer?.ok;
    });
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async command(method, path, body) {
    const answer = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const json = await answer.json();
    if (!answer.ok) throw new WebDriverError(method, path, answer.status, json.value);
    return json.value;
  }

  async newSession(capabilities) {
    const value = await this.command("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await ended;
    clearTimeout(timer);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  command(method, path, body) {
    return this.driver.command(method, `/session/${this.id}${path}`, body);
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  /** Runs `script` (a function body) in the page with `args`; answers its value. */
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }

  async find(css) {
    const found = await this.command("POST", "/element", { using: "css selector", value: css });
    return found[elementKey];
  }

  async findAll(css) {
    const found = await this.command("POST", "/elements", { using: "css selector", value: css });
    return found.map((element) => element[elementKey]);
  }

  /** The first element matching `css` whose visible text contains `text`. */
  async findByText(css, text) {
    for (const element of await this.findAll(css)) {
      if ((await this.text(element)).includes(text)) return element;
    }
    throw new Error(`no ${css} shows "${text}"`);
  }

  click(element) {
    return this.command("POST", `/element/${element}/click`, {});
  }

  type(element, text) {
    return this.command("POST", `/element/${element}/value`, { text });
  }

  text(element) {
    return this.command("GET", `/element/${element}/text`);
  }

  attribute(element, name) {
    return this.command("GET", `/element/${element}/attribute/${name}`);
  }

  /**
   * A picture of the page as it now stands. WebKit copies the last frame it composited, which while an animation
   * runs (the orb's ring, the status dot) can still be the one before the page's latest change; the second of two
   * animation frames starts only once the first one's frame, holding every change made before the call, has been
   * drawn. A hidden page draws no frames, so the wait gives up after a second.
   */
  async screenshot() {
    await this.executeAsync(`const done = arguments[arguments.length - 1];
      const limit = setTimeout(done, 1000);
      requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(limit); done(); }));`);
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }

  async delete() {
    await this.command("DELETE", "").catch(() => undefined);
  }
}
