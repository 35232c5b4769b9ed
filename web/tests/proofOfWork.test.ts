import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../src/api/apiError";
import { hasLeadingZeroBits, powHasher, solveProofOfWork } from "../src/api/proofOfWork";

function nodeDigest(text: string): Uint8Array {
  return new Uint8Array(createHash("sha256").update(text, "utf8").digest());
}

/** The reference search: the smallest nonce whose digest passes, by the host's own SHA-256. */
function smallestNonce(challenge: string, passes: (digest: Uint8Array) => boolean): number {
  for (let nonce = 0; ; nonce += 1) if (passes(nodeDigest(`${challenge}:${nonce}`))) return nonce;
}

afterEach(() => vi.restoreAllMocks());

describe("powHasher", () => {
  it.each([
    ["abc", 17],
    ["", 0],
    ["澄舟-𝔘nicode", 123_456_789],
  ])("hashes the UTF-8 of %s:%i", (challenge, nonce) => {
    expect(powHasher(challenge)(nonce)).toEqual(nodeDigest(`${challenge}:${nonce}`));
  });

  it("gives the same digest however often the prefix is reused", () => {
    const hash = powHasher("abc");
    hash(1);
    hash(2);
    expect(hash(17)).toEqual(nodeDigest("abc:17"));
  });
});

describe("hasLeadingZeroBits", () => {
  const digest = (...head: number[]) => Uint8Array.from([...head, ...new Array(32 - head.length).fill(0xff)]);
  it.each([
    [digest(0xff), 0, true],
    [digest(0x7f), 1, true],
    [digest(0x80), 1, false],
    [digest(0x00, 0x0f), 12, true],
    [digest(0x00, 0x10), 12, false],
    [digest(0x00, 0x00, 0x01), 23, true],
    [digest(0x00, 0x00, 0x01), 24, false],
    [new Uint8Array(32), 256, true],
    [Uint8Array.from([...new Array(31).fill(0), 1]), 256, false],
  ])("case %#", (bytes, difficulty, expected) => {
    expect(hasLeadingZeroBits(bytes, difficulty)).toBe(expected);
  });
});

describe("solveProofOfWork", () => {
  it("accepts nonce 0 at difficulty 0", async () => {
    await expect(solveProofOfWork("anything", 0)).resolves.toBe(0);
  });

  it.each(["abc", "challenge-2", "澄舟"])("answers the smallest nonce with a zero first byte at difficulty 8 (%s)", async (challenge) => {
    await expect(solveProofOfWork(challenge, 8)).resolves.toBe(smallestNonce(challenge, (d) => d[0] === 0));
  });

  it.each(["abc", "xyz"])("also needs the second byte's top four bits zero at difficulty 12 (%s)", async (challenge) => {
    const expected = smallestNonce(challenge, (d) => d[0] === 0 && (d[1] as number) < 16);
    await expect(solveProofOfWork(challenge, 12)).resolves.toBe(expected);
  });

  it.each([-1, 257, -0.5, 256.5])("refuses difficulty %s before hashing, with an error that is not an ApiError", async (difficulty) => {
    const failure = await solveProofOfWork("abc", difficulty).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect((failure as Error).message).toBe(`非法 PoW 难度：${difficulty}`);
  });

  it("hands control back to the event loop after every 16,384 tries", async () => {
    const challenge = "abc";
    const expected = smallestNonce(challenge, (d) => d[0] === 0 && d[1] === 0);
    const setTimeoutSpy = vi.spyOn(globalThis, "setTimeout");
    await expect(solveProofOfWork(challenge, 16)).resolves.toBe(expected);
    const yields = setTimeoutSpy.mock.calls.filter(([, ms]) => ms === 0).length;
    expect(expected).toBeGreaterThan(16_384);
    expect(yields).toBe(Math.floor(expected / 16_384));
  });
});
