import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { base64UrlEncode, createPkcePair } from "../src/api/pkce";

const bytes = (text: string) => new TextEncoder().encode(text);

describe("base64UrlEncode", () => {
  it.each([
    ["", ""],
    ["f", "Zg"],
    ["fo", "Zm8"],
    ["foo", "Zm9v"],
    ["foob", "Zm9vYg"],
    ["fooba", "Zm9vYmE"],
    ["foobar", "Zm9vYmFy"],
  ])("encodes %j as %j (RFC 4648 vectors, no padding)", (text, encoded) => {
    expect(base64UrlEncode(bytes(text))).toBe(encoded);
  });

  it("uses - and _ where base64 has + and /", () => {
    expect(base64UrlEncode(Uint8Array.from([0xfb, 0xff, 0xbf]))).toBe("-_-_");
  });
});

describe("createPkcePair", () => {
  it("makes a 43-character verifier and its S256 challenge, both URL-safe and unpadded", async () => {
    for (let round = 0; round < 20; round += 1) {
      const { codeVerifier, codeChallenge } = await createPkcePair();
      expect(codeVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(codeChallenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(codeChallenge).toBe(createHash("sha256").update(codeVerifier).digest("base64url"));
    }
  });

  it("draws a fresh verifier each time", async () => {
    const verifiers = new Set(await Promise.all(Array.from({ length: 10 }, async () => (await createPkcePair()).codeVerifier)));
    expect(verifiers.size).toBe(10);
  });
});
