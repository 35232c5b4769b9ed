import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { Plugin } from "vite";

/** The proof-of-work search loop in C, compiled for the page by this build. */
const powSearchSource = fileURLToPath(new URL("../src/api/powSearch.c", import.meta.url));

const moduleId = "virtual:pow-search-wasm";
const resolvedId = `\0${moduleId}`;

/**
 * Compiles the search loop into a WebAssembly module with the system's clang and wasm-ld: freestanding, no
 * imports, exporting its memory, `pow_begin`, `pow_search` and `__heap_base`. `simd` builds the four-lane form.
 */
async function compilePowSearch(simd: boolean): Promise<Buffer> {
  const folder = await mkdtemp(path.join(tmpdir(), "velmora-pow-"));
  try {
    const output = path.join(folder, "powSearch.wasm");
    await promisify(execFile)("clang", [
      "--target=wasm32", "-O3", "-ffreestanding", "-nostdlib", "-Wall", "-Wextra", "-Werror",
      ...(simd ? ["-msimd128"] : []),
      "-Wl,--no-entry", "-Wl,--export=__heap_base", "-Wl,--strip-all",
      "-o", output, powSearchSource,
    ]);
    return await readFile(output);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

/**
 * Serves `import { simd, scalar } from "virtual:pow-search-wasm"`: both builds of the search loop as base64
 * text, so the page's one script carries them and the page document keeps its single script.
 */
export function powSearchWasm(): Plugin {
  return {
    name: "velmora-pow-search-wasm",
    resolveId: (id) => (id === moduleId ? resolvedId : null),
    async load(id) {
      if (id !== resolvedId) return null;
      this.addWatchFile(powSearchSource);
      const [simd, scalar] = (await Promise.all([compilePowSearch(true), compilePowSearch(false)])).map((wasm) => wasm.toString("base64"));
      return `export const simd = ${JSON.stringify(simd)};\nexport const scalar = ${JSON.stringify(scalar)};\n`;
    },
  };
}
