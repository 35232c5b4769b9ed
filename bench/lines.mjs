// Programs that report on standard output, line by line: the app with its test control (VELMORA_TEST_CONTROL=1),
// and the bare WebKitGTK window the cold start is compared with.
import { spawn } from "node:child_process";
import readline from "node:readline";
import { waitUntil } from "../e2e/lib/webdriver.mjs";

/** Starts a program; answers {child, lines, times, started, startedAt}: each line and its arrival, ms from the start. */
export function startWithLines(command, args, env) {
  const started = performance.now();
  const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "ignore"] });
  const lines = [];
  const times = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    times.push(performance.now() - started);
  });
  return { child, lines, times, started, startedAt: Date.now() };
}

/** Runs `body` as an async function in the app's page through its test control; answers the value it returns. */
export async function evaluate(run, body, timeoutMs = 30_000) {
  const before = run.lines.length;
  run.child.stdin.write(`eval ${body}\n`);
  let answer;
  await waitUntil("the page's answer", () => (answer = run.lines.slice(before).find((line) => line.startsWith("eval "))), {
    intervalMs: 5,
    timeoutMs,
  });
  if (!answer.startsWith("eval ok ")) throw new Error(`the page failed: ${answer}`);
  return JSON.parse(answer.slice("eval ok ".length));
}
