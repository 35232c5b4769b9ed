import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { readBuildFacts, repoRoot } from "../scripts/buildFacts.ts";
import { powSearchWasm } from "../scripts/powSearchWasm.ts";

/** The screens under a scripted store, built like the page itself, for the screenshot runs of both engines. */
export default defineConfig({
  root: `${repoRoot}web/screenshots/page`,
  plugins: [react(), tailwindcss(), powSearchWasm()],
  define: {
    __VELMORA_BUILD__: JSON.stringify(readBuildFacts()),
  },
  build: {
    outDir: `${repoRoot}build/screenshot-page`,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  logLevel: "warn",
});
