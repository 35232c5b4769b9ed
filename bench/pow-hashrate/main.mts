/**
 * Proof-of-work hash rate: the page's SHA-256 (the one the e-mail sign-in searches with) beside
 * Node's native SHA-256, over the same "challenge:nonce" inputs in the same run.
 *
 *   cd web && npx tsx ../bench/pow-hashrate/main.mts [tries]
 */
import { createHash } from "node:crypto";
import { performance } from "node:perf_hooks";
import { powHasher, solveProofOfWork } from "../../web/src/api/proofOfWork";

const challenge = "pow-bench-6f1c2e8a";
const tries = Number(process.argv[2] ?? 400_000);

function rate(label: string, hashOne: (nonce: number) => Uint8Array): number {
  let sink = 0;
  for (let nonce = 0; nonce < 20_000; nonce += 1) sink ^= hashOne(nonce)[0] as number;
  const started = performance.now();
  for (let nonce = 0; nonce < tries; nonce += 1) sink ^= hashOne(nonce)[0] as number;
  const seconds = (performance.now() - started) / 1000;
  const perSecond = tries / seconds;
  console.log(`${label.padEnd(28)} ${Math.round(perSecond).toLocaleString("en-US").padStart(12)} hashes/s  (${tries} tries in ${seconds.toFixed(3)} s, check ${sink})`);
  return perSecond;
}

const page = powHasher(challenge);
const native = (nonce: number) => new Uint8Array(createHash("sha256").update(`${challenge}:${nonce}`).digest());

for (const nonce of [0, 1, 12_345, tries - 1]) {
  if (Buffer.compare(Buffer.from(page(nonce)), Buffer.from(native(nonce))) !== 0) {
    throw new Error(`digests differ at nonce ${nonce}`);
  }
}

console.log(`challenge "${challenge}", ${tries} tries each, Node ${process.version}`);
const pageRate = rate("page SHA-256 (@noble/hashes)", page);
const nativeRate = rate("Node crypto SHA-256", native);
console.log(`page / native: ${(pageRate / nativeRate).toFixed(2)}`);

for (const difficulty of [12, 16, 18]) {
  const started = performance.now();
  const nonce = await solveProofOfWork(challenge, difficulty);
  const seconds = (performance.now() - started) / 1000;
  console.log(`solveProofOfWork difficulty ${difficulty}: nonce ${nonce} in ${seconds.toFixed(3)} s (${Math.round((nonce + 1) / seconds).toLocaleString("en-US")} tries/s with yields)`);
}
