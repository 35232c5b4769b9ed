import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { TestProject } from "vitest/node";
import { repoRoot } from "../../scripts/buildFacts";

declare module "vitest" {
  export interface ProvidedContext {
    server: ServerFacts;
  }
}

/** What the suite needs to know of the running back-end. */
export interface ServerFacts {
  origin: string;
  binary: string;
  database: string;
  outbox: string;
}

const startTimeoutMs = 15_000;
const stopTimeoutMs = 5_000;

function serverBinary(): string {
  const binary =
    process.env.VELMORA_SERVER_BINARY ?? `${repoRoot}build/${process.env.VELMORA_ENV || "dev"}/server/velmora-server`;
  if (!existsSync(binary)) {
    throw new Error(`${binary} does not exist: build the back-end first (make build), or set VELMORA_SERVER_BINARY`);
  }
  return binary;
}

/**
 * Starts the real back-end for the suite: plain HTTP on an ephemeral loopback port, SQLite and the mail
 * outbox in a fresh temporary folder, development sign-in and checkout pages. Stops it afterwards.
 */
export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const binary = serverBinary();
  const folder = mkdtempSync(join(tmpdir(), "velmora-api-"));
  const portFile = join(folder, "port");
  const facts: Omit<ServerFacts, "origin"> = {
    binary,
    database: `sqlite:${join(folder, "velmora.db")}`,
    outbox: join(folder, "outbox"),
  };
  const child = spawn(
    binary,
    [
      "--dev",
      "--listen", "127.0.0.1:0",
      "--port-file", portFile,
      "--database", facts.database,
      "--outbox", facts.outbox,
      "--access-log", join(folder, "access.log"),
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let errors = "";
  child.stderr.setEncoding("utf8").on("data", (text: string) => (errors += text));
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), stopTimeoutMs);
      await exited;
      clearTimeout(timer);
    }
    rmSync(folder, { recursive: true, force: true });
  };

  const deadline = Date.now() + startTimeoutMs;
  let port = "";
  while (!port) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`velmora-server did not start: ${errors.trim() || "no port within 15 s"}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
    port = existsSync(portFile) ? readFileSync(portFile, "utf8").trim() : "";
  }
  project.provide("server", { ...facts, origin: `http://127.0.0.1:${port}` });
  return stop;
}
