import { createHash } from "node:crypto";

/** The leading-zero rule as written for bytes: whole zero bytes, then the next byte shifted right by 8 − r. */
export function hasLeadingZeroBits(digest: Uint8Array, difficulty: number): boolean {
  const wholeBytes = Math.floor(difficulty / 8);
  for (let i = 0; i < wholeBytes; i += 1) {
    if (digest[i] !== 0) return false;
  }
  const spareBits = difficulty % 8;
  return spareBits === 0 || (digest[wholeBytes] ?? 0) >> (8 - spareBits) === 0;
}

/** The reference search: the smallest nonce from `first` on whose digest, by Node's own SHA-256, passes. */
export function smallestNonce(challenge: string, difficulty: number, first = 0): number {
  for (let nonce = first; ; nonce += 1) {
    const digest = createHash("sha256").update(`${challenge}:${nonce}`, "utf8").digest();
    if (hasLeadingZeroBits(digest, difficulty)) return nonce;
  }
}
