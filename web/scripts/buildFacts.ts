import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { BuildFacts } from "../src/config/buildFacts";

/** The repository root, where product.json is and the page build writes dist/. */
export const repoRoot = fileURLToPath(new URL("../..", import.meta.url));

/**
 * The page's build-time facts: product.json's environments, IP-echo host and ports, and the
 * environment word that the native build is given too (VELMORA_ENV).
 */
export function readBuildFacts(environment: string = process.env.VELMORA_ENV ?? ""): BuildFacts {
  const product = JSON.parse(readFileSync(`${repoRoot}product.json`, "utf8")) as BuildFacts;
  return {
    environment,
    environments: product.environments,
    ipEchoHost: product.ipEchoHost,
    ports: product.ports,
  };
}
