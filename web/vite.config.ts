import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { readBuildFacts, repoRoot } from "./scripts/buildFacts.ts";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __VELMORA_BUILD__: JSON.stringify(readBuildFacts()),
  },
  build: {
    outDir: `${repoRoot}dist`,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["tests/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
