import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../src/api/apiError";
import type * as ProofOfWork from "../src/api/proofOfWork";
// Loaded once while the file is collected: the first load compiles the search loop (clang, twice), work that a busy
// machine stretches past any one test's time limit. Each test then only evaluates it again.
import "../src/api/proofOfWork";
import { smallestNonce } from "./support/powReference";

type Solver = typeof ProofOfWork;

/** The solver with a fresh module cache, so it compiles its search loop again under the given engine. */
async function loadSolver(withSimd: boolean): Promise<Solver> {
  vi.resetModules();
  if (!withSimd) vi.spyOn(WebAssembly, "validate").mockReturnValue(false);
  return import("../src/api/proofOfWork");
}

afterEach(() => vi.restoreAllMocks());

// Lengths of "challenge:" that take each road through the hashing: a short tail, a tail of 32 bytes or more whose
// first 8 words are hashed ahead, tails whose digits and padding spill into a second block, a whole block hashed
// ahead with nothing left over, several whole blocks, and multi-byte UTF-8.
const challenges = ["", "abc", "x".repeat(31), "y".repeat(47), "z".repeat(53), "w".repeat(62), "v".repeat(63), "u".repeat(150), "澄舟-𝔘nicode"];

describe.each([
  ["four SIMD lanes", true],
  ["one lane, for engines without SIMD", false],
])("the search loop with %s", (_, withSimd) => {
  it.each(challenges)("answers the reference's smallest nonce at difficulties 0 to 12 (challenge %j)", async (challenge) => {
    const { solveProofOfWork } = await loadSolver(withSimd);
    for (const difficulty of [0, 1, 5, 8, 12]) {
      await expect(solveProofOfWork(challenge, difficulty)).resolves.toBe(smallestNonce(challenge, difficulty));
    }
  });

  // Across 99,999,999 -> 100,000,000 the digits grow by one and, for the longer tails, the input grows a block.
  it.each(challenges)("counts the nonce's digits up across a power of ten and far out (challenge %j)", async (challenge) => {
    const { powSearcher } = await loadSolver(withSimd);
    const search = await powSearcher(challenge);
    for (const first of [9_990, 99_999_950, 2 ** 53 - 3_000]) {
      expect(search(first, 100_000, 4)).toBe(smallestNonce(challenge, 4, first));
    }
  });

  it("looks at exactly `count` nonces, also when they do not fill the last group of lanes", async () => {
    const { powSearcher } = await loadSolver(withSimd);
    const search = await powSearcher("abc");
    const answer = smallestNonce("abc", 10);
    expect(answer % 4).not.toBe(0);
    expect(search(0, answer, 10)).toBe(-1);
    expect(search(0, answer + 1, 10)).toBe(answer);
    expect(search(answer + 1, 1, 10)).toBe(-1);
  });

  it("keeps searches side by side apart", async () => {
    const { solveProofOfWork } = await loadSolver(withSimd);
    const both = await Promise.all([solveProofOfWork("left", 12), solveProofOfWork("a-much-longer-right-hand-challenge", 12)]);
    expect(both).toEqual([smallestNonce("left", 12), smallestNonce("a-much-longer-right-hand-challenge", 12)]);
  });
});

describe("solveProofOfWork", () => {
  it("uses the SIMD build where the engine has SIMD", async () => {
    const validate = vi.spyOn(WebAssembly, "validate");
    const { solveProofOfWork } = await loadSolver(true);
    await solveProofOfWork("abc", 1);
    expect(validate).toHaveReturnedWith(true);
  });

  it.each([0.5, 7.25, 12.5])("treats the fractional difficulty %s as the bytes rule does", async (difficulty) => {
    const { solveProofOfWork } = await loadSolver(true);
    await expect(solveProofOfWork("abc", difficulty)).resolves.toBe(smallestNonce("abc", difficulty));
  });

  it.each([-1, 257, -0.5, 256.5])("refuses difficulty %s before hashing, with an error that is not an ApiError", async (difficulty) => {
    const { solveProofOfWork } = await loadSolver(true);
    const failure = await solveProofOfWork("abc", difficulty).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect((failure as Error).message).toBe(`非法 PoW 难度：${difficulty}`);
  });

  it("hands control back to the event loop after every 16,384 tries", async () => {
    const { solveProofOfWork } = await loadSolver(true);
    const expected = smallestNonce("abc", 16);
    const setTimeoutSpy = vi.spyOn(globalThis, "setTimeout");
    await expect(solveProofOfWork("abc", 16)).resolves.toBe(expected);
    const yields = setTimeoutSpy.mock.calls.filter(([, ms]) => ms === 0).length;
    expect(expected).toBeGreaterThan(16_384);
    expect(yields).toBe(Math.floor(expected / 16_384));
  });

  it("lets a timer that is due run between two stretches of 16,384 tries", async () => {
    const { solveProofOfWork } = await loadSolver(true);
    const expected = smallestNonce("abc", 16);
    let ticks = 0;
    const ticker = setInterval(() => (ticks += 1), 0);
    await solveProofOfWork("abc", 16);
    clearInterval(ticker);
    expect(ticks).toBeGreaterThan(0);
    expect(expected).toBeGreaterThan(16_384);
  });
});
