import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { readBuildFacts, repoRoot } from "./scripts/buildFacts.ts";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __VELMORA_BUILD__: JSON.stringify(readBuildFacts()),
  },
  // Development builds of the shell load the page from here.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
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
