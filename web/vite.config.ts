import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { configDefaults, defineConfig } from "vitest/config";
import { readBuildFacts, repoRoot } from "./scripts/buildFacts.ts";
import { powSearchWasm } from "./scripts/powSearchWasm.ts";

export default defineConfig({
  plugins: [react(), tailwindcss(), powSearchWasm()],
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
    environment: "node",
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["tests/**/*.test.{ts,tsx}"],
          exclude: [...configDefaults.exclude, "tests/integration/**"],
        },
      },
      {
        // The page's API client against the real back-end (a built velmora-server): npm run test:server.
        extends: true,
        test: {
          name: "server",
          include: ["tests/integration/**/*.test.ts"],
          globalSetup: ["tests/integration/serverSetup.ts"],
          testTimeout: 30_000,
          hookTimeout: 30_000,
        },
      },
    ],
  },
});
