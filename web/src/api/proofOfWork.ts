import { scalar, simd } from "virtual:pow-search-wasm";

const triesPerYield = 16_384;
const utf8 = new TextEncoder();

/** The search loop's exports (powSearch.c). */
interface PowSearchExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  pow_begin(at: number, length: number): void;
  pow_search(first: number, count: number, bits: number): number;
}

/** Tries `count` nonces from `first` in turn; answers the first whose digest begins with `bits` zero bits, or -1. */
export type PowSearch = (first: number, count: number, bits: number) => number;

let searchModule: Promise<WebAssembly.Module> | undefined;

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Compiled once per page: the four-lane build where the engine has WebAssembly SIMD, else the one-lane build. */
function loadSearchModule(): Promise<WebAssembly.Module> {
  searchModule ??= (async () => {
    const fourLanes = decodeBase64(simd);
    return WebAssembly.compile(WebAssembly.validate(fourLanes) ? fourLanes : decodeBase64(scalar));
  })();
  return searchModule;
}

/**
 * A search over "challenge:nonce" with its own instance, so searches may run side by side. The challenge and the
 * colon are hashed once here; each try hashes only the nonce's digits from that state.
 */
export async function powSearcher(challenge: string): Promise<PowSearch> {
  const instance = await WebAssembly.instantiate(await loadSearchModule());
  const search = instance.exports as unknown as PowSearchExports;
  const prefix = utf8.encode(`${challenge}:`);
  const at = search.__heap_base.value as number;
  const missing = at + prefix.length - search.memory.buffer.byteLength;
  if (missing > 0) search.memory.grow(Math.ceil(missing / 65_536));
  new Uint8Array(search.memory.buffer, at, prefix.length).set(prefix);
  search.pow_begin(at, prefix.length);
  return (first, count, bits) => search.pow_search(first, count, bits);
}

function nextTurnOfEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * Finds the smallest nonce whose "challenge:nonce" digest has `difficulty` leading zero bits. The
 * back-end's difficulty sets how long this takes; the search yields to the page every 16,384 tries
 * so the window stays responsive.
 */
export async function solveProofOfWork(challenge: string, difficulty: number): Promise<number> {
  if (difficulty < 0 || difficulty > 256) throw new Error(`非法 PoW 难度：${difficulty}`);
  const search = await powSearcher(challenge);
  // A fractional difficulty's last partial byte is shifted by a whole number of bits, so it asks for one bit more.
  const bits = Math.ceil(difficulty);
  for (let first = 0; ; first += triesPerYield) {
    const nonce = search(first, triesPerYield, bits);
    if (nonce >= 0) return nonce;
    await nextTurnOfEventLoop();
  }
}
