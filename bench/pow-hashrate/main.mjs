// Proof-of-work rate of the page's solver (its WebAssembly search loop) in Node and in the app's WebKit, beside a
// native reference in the same run: OpenSSL's SHA-256 on one core over the same inputs with the same reuse of the
// absorbed "challenge:" (bench_pow_native). Then the time `solveProofOfWork` takes at difficulties 16, 18 and 20,
// yields included, averaged over a few challenges, and the page's first solve before the engine has optimised the
// search loop.
// Run by hand after a build (the app and bench_pow_native), under a display and a session bus for the WebKit row:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- node bench/pow-hashrate/main.mjs [TRIES]
// Without a display the WebKit figures are left out.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { User } from "../../e2e/lib/app.mjs";
import { waitUntil } from "../../e2e/lib/webdriver.mjs";
import { evaluate, startWithLines } from "../lines.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const repo = path.resolve(here, "..", "..");
const web = path.join(repo, "web");
const buildDir = path.join(repo, "build", "dev");
const tries = Number(process.argv[2] ?? 2_000_000);
const challenge = "pow-bench-6f1c2e8a";
const difficulties = [16, 18, 20];
const challenges = Array.from({ length: 8 }, (_, i) => `pow-bench-${i}-${(0x9e3779b9 * (i + 1)).toString(36)}`);
const pageBench = path.join(here, "pageBench.ts");

const vite = await import(pathToFileURL(createRequire(path.join(web, "package.json")).resolve("vite")).href);
const viteConfig = { configFile: path.join(web, "vite.config.ts"), root: web, logLevel: "warn" };

/** The page's solver loaded in Node through the page's own build (which compiles the search loop). */
async function inNode() {
  const server = await vite.createServer({ ...viteConfig, server: { middlewareMode: true, hmr: false }, appType: "custom" });
  try {
    const { measure } = await server.ssrLoadModule(pageBench);
    return await measure(challenge, tries, difficulties, challenges);
  } finally {
    await server.close();
  }
}

/** The same solver bundled by the page's build as one classic script that sets `window.powBench`. */
async function pageScript() {
  const [output] = [await vite.build({
    ...viteConfig,
    build: { write: false, emptyOutDir: false, lib: { entry: pageBench, formats: ["iife"], name: "powBench" } },
  })].flat();
  return output.output[0].code;
}

/** The page's solver in the app's WebKit: the app started with its test control, the script added to its page. */
async function inWebKit() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-pow-bench-"));
  const run = startWithLines(path.join(buildDir, "native", "VelmoraWin"), [], { ...new User(root, "pow").env(), VELMORA_TEST_CONTROL: "1" });
  try {
    await waitUntil("the app's page", () => run.lines.some((line) => line.startsWith("loaded ")), { timeoutMs: 30_000 });
    const script = await pageScript();
    await evaluate(run, `const s = document.createElement("script"); s.textContent = ${JSON.stringify(script)}; document.head.append(s); return typeof powBench;`);
    return await evaluate(run, `return await powBench.measure(${JSON.stringify(challenge)}, ${tries}, ${JSON.stringify(difficulties)}, ${JSON.stringify(challenges)});`, 600_000);
  } finally {
    run.child.kill("SIGKILL");
    fs.rmSync(root, { recursive: true, force: true });
  }
}

function nativeRate() {
  const binary = path.join(buildDir, "bench", "bench_pow_native");
  const [perSecond] = execFileSync(binary, [challenge, String(tries * 5)], { encoding: "utf8" }).trim().split(" ");
  return Number(perSecond);
}

const rate = (perSecond) => `${Math.round(perSecond).toLocaleString("en-US")} H/s`;

console.log(`${os.cpus().length} × ${os.cpus()[0].model}; Node ${process.version}; challenge "${challenge}", ${tries.toLocaleString("en-US")} tries`);
const native = nativeRate();
const node = await inNode();
const webkit = process.env.DISPLAY ? await inWebKit() : undefined;

console.log("\n| solver | rate | share of native |\n|---|---|---|");
console.log(`| native SHA-256 (OpenSSL, one core, absorbed prefix) | ${rate(native)} | 100 % |`);
for (const [engine, figures] of [["Node", node], ["the app's WebKit", webkit]]) {
  if (figures) console.log(`| page solver in ${engine} | ${rate(figures.perSecond)} | ${((100 * figures.perSecond) / native).toFixed(0)} % |`);
}

console.log(`\nsolveProofOfWork, mean over ${challenges.length} challenges (expected tries 2^difficulty):`);
console.log("| difficulty | mean tries | Node | the app's WebKit |\n|---|---|---|---|");
for (const difficulty of difficulties) {
  const of = (figures) => figures?.solves.filter((solve) => solve.difficulty === difficulty);
  const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;
  const seconds = (solves) => (solves ? `${(mean(solves.map((solve) => solve.seconds)) * 1000).toFixed(0)} ms` : "-");
  console.log(`| ${difficulty} | ${Math.round(mean(of(node).map((solve) => solve.nonce + 1))).toLocaleString("en-US")} | ${seconds(of(node))} | ${seconds(of(webkit))} |`);
}
console.log(`\nfirst solve in a fresh page, difficulty 18 (${node.firstSolve.nonce + 1} tries): Node ${(node.firstSolve.seconds * 1000).toFixed(0)} ms` +
  (webkit ? `, the app's WebKit ${(webkit.firstSolve.seconds * 1000).toFixed(0)} ms` : ""));
if (webkit && webkit.solves.some((solve, i) => solve.nonce !== node.solves[i].nonce)) {
  throw new Error("WebKit and Node answered different nonces");
}
