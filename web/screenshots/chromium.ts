/*
 * Renders every scenario of scenarios.json in Chromium, the engine of the Windows host's WebView2, as run.py
 * does in WebKitGTK: for each window size of windows.json, the screenshot page with the fake bridge and the
 * scenario's state injected before the page's scripts, the scenario's steps, the page's own checks, an
 * accessibility audit with axe-core (WCAG 2.1 A and AA) and build/screenshots/chromium/<width>x<height>/<name>.png.
 * Any failure exits non-zero. VELMORA_SCREENS, a regular expression, limits the run to the scenarios it names.
 *
 * The browser is Debian's (/usr/bin/chromium), never a downloaded one, started headless in a fresh profile
 * with everything that would reach the network turned off. Its scroll bars are overlay ones that take no room,
 * as WebView2 draws them in the overlay scroll-bar style that the Windows host asks for.
 *
 * Run: npx tsx screenshots/chromium.ts (after vite build -c screenshots/vite.config.ts)
 */
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import axe from "axe-core";
import { chromium, type Page } from "playwright-core";

/**
 * A step of a scenario: a script expression (false means it did nothing; a list holds problems), or a key
 * pressed once, or again and again until the expression `until` holds.
 */
type Step = string | { press: string; until?: string };

/** A scenario of scenarios.json; the page itself reads its checks. */
interface Scenario {
  name: string;
  state?: unknown;
  steps?: Step[];
  settleMs?: number;
  /** The price list the fake bridge serves in place of its own. */
  pricing?: unknown;
}

interface WindowSize {
  width: number;
  height: number;
}

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const pageDir = join(root, "build", "screenshot-page");
const outDir = join(root, "build", "screenshots", "chromium");
const READY_TIMEOUT_MS = 15_000;
const STEP_PAUSE_MS = 400;
const DEFAULT_SETTLE_MS = 700;
// A busy machine may draw a screen late: its checks are tried again for a while before they count as failed.
const RECHECK_MS = 5000;
const RECHECK_PAUSE_MS = 200;
// Presses of a key step before its condition counts as never met.
const MAX_PRESSES = 40;

const CHROMIUM_PATH = "/usr/bin/chromium";
const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** Headless, no sandbox (the run may be root), no GPU, and nothing that talks to the network by itself. */
function chromiumArguments(userDataDir: string): string[] {
  return [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    // Chromium on Linux draws classic 15-px bars, and its OverlayScrollbar feature no longer applies there.
    "--blink-settings=forceAndroidOverlayScrollbar=true",
    `--user-data-dir=${userDataDir}`,
    "--remote-debugging-pipe",
    "--no-startup-window",
  ];
}

/** The built screenshot page on a loopback port, which the browser counts as a secure origin. */
async function servePage(): Promise<{ server: Server; url: string }> {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://page").pathname));
    readFile(join(pageDir, path)).then(
      (bytes) => {
        response.writeHead(200, { "content-type": CONTENT_TYPES[extname(path)] ?? "application/octet-stream" });
        response.end(bytes);
      },
      () => {
        response.writeHead(404);
        response.end();
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/index.html` };
}

const readJson = <T>(name: string): T => JSON.parse(readFileSync(join(here, name), "utf8")) as T;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitReady(page: Page): Promise<boolean> {
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (await page.evaluate(() => Boolean((window as { __harness?: { ready: boolean } }).__harness?.ready))) return true;
    await pause(100);
  }
  return false;
}

// The audit's rules: WCAG 2.1 A and AA, less the colour contrast, whose colours the screens fix on purpose.
const AUDIT: axe.RunOptions = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
  rules: { "color-contrast": { enabled: false } },
};

/** What axe-core finds on the settled screen, one line per rule broken, with the elements that break it. */
async function auditProblems(page: Page): Promise<string[]> {
  await page.evaluate(axe.source);
  const violations = await page.evaluate(
    async (options) => (await (window as unknown as { axe: typeof axe }).axe.run(document, options)).violations,
    AUDIT,
  );
  return violations.map(
    (violation) => `axe ${violation.id}: ${violation.help} (${violation.nodes.map((node) => node.target.join(" ")).join(", ")})`,
  );
}

/** Runs one step; its problems, none when it did what it should. */
async function runStep(page: Page, step: Step): Promise<string[]> {
  if (typeof step === "string") {
    const result = await page.evaluate(step);
    if (result === false) return [`step did nothing: ${step}`];
    return Array.isArray(result) ? result.map(String) : [];
  }
  for (let presses = 0; presses < MAX_PRESSES; presses += 1) {
    await page.keyboard.press(step.press);
    if (step.until === undefined || (await page.evaluate(step.until)) === true) return [];
  }
  return [`${step.press} never brought ${step.until}`];
}

/** The problems of one scenario in one window; an empty list when it rendered as expected. */
async function render(page: Page, url: string, scenario: Scenario, size: WindowSize, shot: string): Promise<string[]> {
  await page.goto(`${url}?scenario=${encodeURIComponent(scenario.name)}`);
  try {
    if (!(await waitReady(page))) return ["the page never became ready"];
    for (const step of scenario.steps ?? []) {
      const problems = await runStep(page, step);
      if (problems.length > 0) return problems;
      await pause(STEP_PAUSE_MS);
    }
    await pause(scenario.settleMs ?? DEFAULT_SETTLE_MS);
    const verify = `window.__harness.verify(${JSON.stringify({ ...scenario, window: size })})`;
    const deadline = Date.now() + RECHECK_MS;
    let problems = await page.evaluate<string[]>(verify);
    while (problems.length > 0 && Date.now() < deadline) {
      await pause(RECHECK_PAUSE_MS);
      problems = await page.evaluate<string[]>(verify);
    }
    return problems.length > 0 ? problems : await auditProblems(page);
  } finally {
    await page.screenshot({ path: shot });
  }
}

async function main(): Promise<number> {
  const only = process.env.VELMORA_SCREENS;
  const scenarios = readJson<Scenario[]>("scenarios.json").filter((scenario) => !only || new RegExp(only).test(scenario.name));
  const sizes = readJson<WindowSize[]>("windows.json");
  const bridge = readFileSync(join(here, "fakeBridge.js"), "utf8");
  const { server, url } = await servePage();
  const userDataDir = mkdtempSync(join(tmpdir(), "velmora-chromium-"));
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    ignoreDefaultArgs: true,
    args: chromiumArguments(userDataDir),
  });
  let failures = 0;
  try {
    for (const size of sizes) {
      const sizeDir = join(outDir, `${size.width}x${size.height}`);
      mkdirSync(sizeDir, { recursive: true });
      const context = await browser.newContext({ viewport: { width: size.width, height: size.height } });
      for (const scenario of scenarios) {
        const page = await context.newPage();
        await page.addInitScript(`window.__VELMORA_SCENARIO__ = ${JSON.stringify({ state: scenario.state ?? {}, pricing: scenario.pricing })};\n${bridge}`);
        const problems = await render(page, url, scenario, size, join(sizeDir, `${scenario.name}.png`)).catch(
          (error: unknown) => [`run failed: ${String(error)}`],
        );
        await page.close();
        const where = `chromium ${size.width}x${size.height} ${scenario.name}`;
        if (problems.length > 0) {
          failures += 1;
          console.error(`FAIL ${where}: ${problems.join("; ")}`);
        } else {
          console.log(`ok   ${where}`);
        }
      }
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }
  const total = scenarios.length * sizes.length;
  console.log(`Chromium: ${total - failures} of ${total} screens rendered into ${outDir}`);
  return failures > 0 ? 1 : 0;
}

process.exitCode = await main();
