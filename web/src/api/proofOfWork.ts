import { sha256 } from "@noble/hashes/sha2.js";

const triesPerYield = 16_384;
const utf8 = new TextEncoder();

/**
 * Hashes "challenge:nonce" for one nonce after another. The challenge and the colon are absorbed
 * once and the state is cloned for each nonce, so a try costs only the nonce's own block.
 */
export function powHasher(challenge: string): (nonce: number) => Uint8Array {
  const prefix = sha256.create().update(utf8.encode(`${challenge}:`));
  return (nonce) => prefix.clone().update(utf8.encode(String(nonce))).digest();
}

/** True when the digest begins with at least `difficulty` zero bits, the first byte's top bit first. */
export function hasLeadingZeroBits(digest: Uint8Array, difficulty: number): boolean {
  const wholeBytes = Math.floor(difficulty / 8);
  for (let i = 0; i < wholeBytes; i += 1) {
    if (digest[i] !== 0) return false;
  }
  const spareBits = difficulty % 8;
  return spareBits === 0 || (digest[wholeBytes] ?? 0) >> (8 - spareBits) === 0;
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
  const hash = powHasher(challenge);
  for (let nonce = 0; ; nonce += 1) {
    if (hasLeadingZeroBits(hash(nonce), difficulty)) return nonce;
    if ((nonce + 1) % triesPerYield === 0) await nextTurnOfEventLoop();
  }
}
