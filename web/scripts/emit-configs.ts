/**
 * Writes the tunnel configuration for every mode and every transport to <folder>/<mode>-<transport>.json,
 * so the sidecar program can be asked whether it loads each one:
 *
 *   npx tsx scripts/emit-configs.ts <folder>
 */
import { readBuildFacts } from "./buildFacts";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: emit-configs.ts <folder>");
  process.exit(2);
}
// The page build writes these facts into the code; run from source they are a global instead.
Object.assign(globalThis, { __VELMORA_BUILD__: readBuildFacts() });
const { emitConfigs } = await import("./tunnelConfigs");
for (const { file } of emitConfigs(folder)) console.log(file);
