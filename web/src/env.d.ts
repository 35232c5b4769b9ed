import type { BuildFacts } from "./config/buildFacts";

declare global {
  // Written in by the page build (vite.config.ts) from product.json and VELMORA_ENV.
  const __VELMORA_BUILD__: BuildFacts;
}
