// The desktop app as a user meets it, started by WebKitWebDriver: one user's own folders, the app's test control
// lines (standard input and output, passed through the driver), and the page seen through WebDriver.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { Driver, waitUntil } from "./webdriver.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const binDir = path.resolve(here, "..", "bin");
export const pageUrl = "velmora-app://localhost/index.html";

/** A user's own home, data, configuration and runtime folders, fresh for each user. */
export class User {
  constructor(root, name) {
    this.root = path.join(root, name);
    this.appData = path.join(this.root, "appdata");
    this.configHome = path.join(this.root, "config");
    this.dataHome = path.join(this.root, "data");
    this.runtimeDir = path.join(this.root, "runtime");
    for (const dir of [this.appData, this.configHome, this.dataHome, this.runtimeDir]) {
      fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    }
    this.openedFile = path.join(this.root, "opened-links.txt");
    this.dataDir = path.join(this.appData, "VelmoraWin", "dev");
  }

  env() {
    return {
      ...process.env,
      HOME: this.root,
      APPDATA: this.appData,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      PATH: `${binDir}:${process.env.PATH}`,
      E2E_OPENED_FILE: this.openedFile,
      NO_AT_BRIDGE: "1",
    };
  }

  /** The links the app opened in the "system browser" so far. */
  openedLinks() {
    return fs.existsSync(this.openedFile) ? fs.readFileSync(this.openedFile, "utf8").split("\n").filter(Boolean) : [];
  }

  file(name) {
    return path.join(this.dataDir, name);
  }
}

let runs = 0;

export class AppRun {
  /** Starts the app for `user` with WebDriver automation on and the page loaded; `devCa` is the stack's CA. */
  static async start({ user, app, devCa, logDir }) {
    runs += 1;
    const tag = `app-${runs}`;
    const pidFile = path.join(user.root, `${tag}.pid`);
    const exitFile = path.join(user.root, `${tag}.exit`);
    const log = fs.openSync(path.join(logDir, `${tag}.log`), "a");
    // Opened for reading and writing, the pipe never blocks its opener nor reaches its end while the suite holds it.
    const controlPipe = path.join(user.root, `${tag}.control-in`);
    execFileSync("mkfifo", [controlPipe]);
    const control = fs.openSync(controlPipe, fs.constants.O_RDWR);
    const env = {
      ...user.env(),
      VELMORA_APP: app,
      VELMORA_AUTOMATION: "1",
      VELMORA_TEST_CONTROL: "1",
      E2E_APP_CONTROL: controlPipe,
      E2E_APP_PID_FILE: pidFile,
      E2E_APP_EXIT_FILE: exitFile,
    };
    if (devCa) env.VELMORA_DEV_CA = devCa;
    else delete env.VELMORA_DEV_CA;
    const started = Date.now();
    const driver = await Driver.start({ env, stdio: ["ignore", "pipe", log] });
    const run = new AppRun(user, driver, control, pidFile, exitFile, started);
    readline.createInterface({ input: driver.child.stdout }).on("line", (line) => {
      run.lines.push(line);
      fs.appendFileSync(path.join(logDir, `${tag}.control`), `${line}\n`);
    });
    try {
      run.session = await driver.newSession({
        "webkitgtk:browserOptions": { binary: path.join(binDir, "app-under-test"), args: [] },
      });
      await run.session.navigate(pageUrl);
    } catch (error) {
      await run.stop();
      throw error;
    }
    return run;
  }

  constructor(user, driver, control, pidFile, exitFile, started) {
    this.user = user;
    this.driver = driver;
    this.control = control;
    this.pidFile = pidFile;
    this.exitFile = exitFile;
    this.started = started;
    this.lines = [];
    this.session = null;
  }

  get pid() {
    return fs.existsSync(this.pidFile) ? Number(fs.readFileSync(this.pidFile, "utf8")) : null;
  }

  /** The app's exit code once it has ended, else null. */
  exitCode() {
    return fs.existsSync(this.exitFile) ? Number(fs.readFileSync(this.exitFile, "utf8")) : null;
  }

  waitExit(timeoutMs = 20000) {
    return waitUntil("the app to end", () => (this.exitCode() === null ? null : { code: this.exitCode() }), {
      timeoutMs,
    }).then(({ code }) => code);
  }

  waitLine(prefix, timeoutMs = 15000) {
    return waitUntil(`the app's line "${prefix}"`, () => this.lines.find((line) => line.startsWith(prefix)), {
      timeoutMs,
    });
  }

  /** Chooses a tray menu item through the host's test control. */
  async tray(item) {
    const before = this.lines.length;
    fs.writeSync(this.control, `tray ${item}\n`);
    await waitUntil(`the tray item "${item}" to be chosen`, () =>
      this.lines.slice(before).find((line) => line === `tray ${item} chosen`),
    );
  }

  killHard() {
    process.kill(this.pid, "SIGKILL");
  }

  /** Ends the session, the app (when it still runs) and the driver. */
  async stop() {
    const pid = this.pid;
    if (pid !== null && this.exitCode() === null) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    if (this.session) await this.session.delete();
    this.session = null;
    await this.driver.stop();
    if (this.control !== null) fs.closeSync(this.control);
    this.control = null;
  }
}

export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0] !== "Z";
  } catch {
    return false;
  }
}

/** Pids of the running processes whose executable is `name` and whose environment names `folder`. */
export function processesOf(name, folder) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const comm = fs.readFileSync(`/proc/${entry}/comm`, "utf8").trim();
      if (comm !== name) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, "utf8");
      if (env.includes(folder)) found.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}
