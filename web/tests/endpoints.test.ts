import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../src/api/apiError";
import * as api from "../src/api/endpoints";
import { emailLoginErrorText } from "../src/api/errorTexts";
import type { DesktopAttempt } from "../src/api/types";
import { apiOrigin } from "../src/config/constants";
import { FakeBridge, type FakeRequest } from "./support/fakeBridge";
import { smallestNonce } from "./support/powReference";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
});

afterEach(() => {
  vi.useRealTimers();
  FakeBridge.uninstall();
});

const attempt: DesktopAttempt = {
  attemptId: "att/1?x",
  pollToken: "poll-token",
  browserUrl: "https://example.com/b",
  pollIntervalMs: 1000,
  codeVerifier: "verifier",
};

function shape(request: FakeRequest | undefined) {
  if (!request) return undefined;
  const bearer = request.headers.find(([name]) => name === "authorization")?.[1] ?? null;
  const hasType = request.headers.some(([name]) => name === "content-type");
  return {
    method: request.method,
    path: request.url.slice(apiOrigin.length),
    bearer,
    body: request.body === null ? null : JSON.parse(request.body),
    hasType,
  };
}

interface EndpointCase {
  name: string;
  call: () => Promise<unknown>;
  method: string;
  path: string;
  bearer: string | null;
  body: unknown;
  timeoutMs: number;
}

const endpointCases: EndpointCase[] = [
  { name: "verifyEmailCode", call: () => api.verifyEmailCode("a@b.co", "123456"), method: "POST", path: "/v1/auth/verify", bearer: null, body: { email: "a@b.co", code: "123456" }, timeoutMs: 15_000 },
  { name: "pollDesktopAttempt", call: () => api.pollDesktopAttempt(attempt), method: "GET", path: "/v1/auth/desktop/attempts/att/1?x", bearer: "Bearer poll-token", body: null, timeoutMs: 10_000 },
  { name: "exchangeDesktopAttempt", call: () => api.exchangeDesktopAttempt(attempt), method: "POST", path: "/v1/auth/desktop/attempts/att/1?x/exchange", bearer: "Bearer poll-token", body: { codeVerifier: "verifier" }, timeoutMs: 15_000 },
  { name: "cancelDesktopAttempt", call: () => api.cancelDesktopAttempt(attempt), method: "DELETE", path: "/v1/auth/desktop/attempts/att/1?x", bearer: "Bearer poll-token", body: null, timeoutMs: 5_000 },
  { name: "createQrSession", call: () => api.createQrSession("windows"), method: "POST", path: "/v1/auth/qr/session", bearer: null, body: { platform: "windows" }, timeoutMs: 15_000 },
  { name: "pollQrSession", call: () => api.pollQrSession("secret"), method: "POST", path: "/v1/auth/qr/poll", bearer: null, body: { pollSecret: "secret" }, timeoutMs: 10_000 },
  { name: "cancelQrSession", call: () => api.cancelQrSession("secret"), method: "DELETE", path: "/v1/auth/qr/session", bearer: null, body: { pollSecret: "secret" }, timeoutMs: 5_000 },
  { name: "fetchMe", call: () => api.fetchMe("tok"), method: "GET", path: "/v1/me", bearer: "Bearer tok", body: null, timeoutMs: 15_000 },
  { name: "registerDevice", call: () => api.registerDevice("tok", { platform: "windows", clientUuid: "u" }), method: "POST", path: "/v1/me/devices", bearer: "Bearer tok", body: { platform: "windows", clientUuid: "u" }, timeoutMs: 15_000 },
  { name: "fetchSubscription", call: () => api.fetchSubscription("tok"), method: "GET", path: "/v1/me/subscription", bearer: "Bearer tok", body: null, timeoutMs: 15_000 },
  { name: "logoutSession", call: () => api.logoutSession("tok"), method: "POST", path: "/v1/me/logout", bearer: "Bearer tok", body: null, timeoutMs: 15_000 },
  { name: "deleteMe", call: () => api.deleteMe("tok"), method: "DELETE", path: "/v1/me", bearer: "Bearer tok", body: { confirmation: "DELETE_ACCOUNT" }, timeoutMs: 15_000 },
  { name: "createPaymentSession", call: () => api.createPaymentSession("tok", "velmora_desktop_yearly"), method: "POST", path: "/v1/me/payment-sessions", bearer: "Bearer tok", body: { planCode: "velmora_desktop_yearly" }, timeoutMs: 15_000 },
  { name: "fetchPaymentSession", call: () => api.fetchPaymentSession("tok", "ps/1 2"), method: "GET", path: "/v1/me/payment-sessions/ps%2F1%202", bearer: "Bearer tok", body: null, timeoutMs: 15_000 },
  { name: "deletePaymentSessions", call: () => api.deletePaymentSessions("tok"), method: "DELETE", path: "/v1/me/payment-sessions", bearer: "Bearer tok", body: null, timeoutMs: 15_000 },
  { name: "fetchRulesPack", call: () => api.fetchRulesPack(), method: "GET", path: "/v1/rules", bearer: null, body: null, timeoutMs: 15_000 },
];

describe("endpoint requests", () => {
  it.each(endpointCases)("$name sends $method $path", async ({ call, method, path, bearer, body }) => {
    bridge.route = () => ({ body: "{}" });
    await call().catch(() => undefined);
    expect(shape(bridge.requests[0])).toEqual({ method, path, bearer, body, hasType: body !== null });
  });

  it.each(endpointCases)("$name gives up after $timeoutMs ms", async ({ call, timeoutMs, name }) => {
    vi.useFakeTimers();
    bridge.route = () => new Promise(() => undefined);
    let settled = false;
    const pending = call().then(
      (value) => ((settled = true), value),
      (error: unknown) => ((settled = true), error),
    );
    await vi.advanceTimersByTimeAsync(timeoutMs - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const outcome = await pending;
    if (name === "fetchRulesPack") expect(outcome).toBeNull();
    else expect(outcome).toMatchObject({ name: "TimeoutError" });
  });

  it("answers the user of /v1/me, the session of a payment poll and the subscription text unparsed", async () => {
    bridge.route = ({ url }) => {
      if (url.endsWith("/v1/me")) return { body: '{"user":{"email":"a@b.co"}}' };
      if (url.includes("payment-sessions")) return { body: '{"session":{"id":"p","status":"paid","mode":"payment"}}' };
      return { body: "not json at all" };
    };
    await expect(api.fetchMe("t")).resolves.toEqual({ email: "a@b.co" });
    await expect(api.fetchPaymentSession("t", "p")).resolves.toEqual({ id: "p", status: "paid", mode: "payment" });
    await expect(api.fetchSubscription("t")).resolves.toBe("not json at all");
  });
});

describe("requestEmailCode", () => {
  it("solves the challenge and posts the nonce as a number", async () => {
    bridge.route = ({ url }) =>
      url.endsWith("/pow") ? { body: '{"challenge":"abc","difficulty":8}' } : { body: "not read" };
    await api.requestEmailCode("a@b.co");

    const otp = shape(bridge.requests[1]);
    expect(otp?.path).toBe("/v1/auth/otp");
    expect(otp?.body).toEqual({ email: "a@b.co", powChallenge: "abc", powNonce: expect.any(Number) });
    expect(bridge.requests[1]?.body).toMatch(/"powNonce":\d+}$/);
    expect((otp?.body as { powNonce: number }).powNonce).toBe(smallestNonce("abc", 8));
    expect(shape(bridge.requests[0])?.body).toEqual({ email: "a@b.co" });
  });

  it.each([
    ["difficulty sent as text", '{"challenge":"abc","difficulty":"8"}'],
    ["no challenge", '{"difficulty":8}'],
    ["an empty challenge", '{"challenge":"","difficulty":8}'],
    ["a challenge that is not text", '{"challenge":5,"difficulty":8}'],
    ["the JSON null", "null"],
  ])("fails with POW_BAD_CHALLENGE on %s and never asks for the code", async (_, body) => {
    bridge.route = () => ({ body });
    const failure = await api.requestEmailCode("a@b.co").catch((error: unknown) => error);
    expect(failure).toMatchObject({ code: "POW_BAD_CHALLENGE", statusCode: -1, message: "[POW_BAD_CHALLENGE] HTTP -1" });
    expect(emailLoginErrorText(failure)).toBe("验证失败，请重试");
    expect(bridge.requests).toHaveLength(1);
  });

  it("fails an out-of-range difficulty as a network failure, without asking for the code", async () => {
    bridge.route = () => ({ body: '{"challenge":"abc","difficulty":257}' });
    const failure = await api.requestEmailCode("a@b.co").catch((error: unknown) => error);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(emailLoginErrorText(failure)).toBe("网络连接失败，请检查网络");
    expect(bridge.requests).toHaveLength(1);
  });
});

describe("createDesktopAttempt", () => {
  it("sends an S256 challenge and keeps its verifier with the whole answer", async () => {
    bridge.route = () => ({ body: '{"attemptId":"a1","pollToken":"p","browserUrl":"https://x","pollIntervalMs":2000,"extra":true}' });
    const created = await api.createDesktopAttempt("google", "windows");
    const sent = shape(bridge.requests[0])?.body as { provider: string; platform: string; codeChallenge: string };

    expect(sent.provider).toBe("google");
    expect(sent.platform).toBe("windows");
    expect(created).toMatchObject({ attemptId: "a1", pollToken: "p", pollIntervalMs: 2000, extra: true });
    expect(createHash("sha256").update(created.codeVerifier).digest("base64url")).toBe(sent.codeChallenge);
  });
});

describe("fetchCityHint", () => {
  it.each([
    ['{"city":"  上海  "}', "上海"],
    ['{"city":"   "}', null],
    ['{"city":""}', null],
    ["{}", null],
    ['{"city":7}', null],
    ["not json", null],
  ])("answers %s as %s", async (body, city) => {
    bridge.route = () => ({ body });
    await expect(api.fetchCityHint()).resolves.toBe(city);
  });

  it("answers null for a refusal and after 5 s without an answer", async () => {
    bridge.route = () => ({ status: 500, body: "" });
    await expect(api.fetchCityHint()).resolves.toBeNull();

    vi.useFakeTimers();
    bridge.route = () => new Promise(() => undefined);
    const pending = api.fetchCityHint();
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(pending).resolves.toBeNull();
  });
});

describe("fetchRulesPack", () => {
  it.each([
    [
      "domains trimmed and lower-cased, blanks dropped",
      { version: 3, media: { domains: [" Bilibili.COM ", "", "  "], ips: [" 1.2.3.0/24 ", " "] } },
      { version: 3, mediaDomains: ["bilibili.com"], mediaIps: ["1.2.3.0/24"] },
    ],
    ["domains without ips", { version: "v1", media: { domains: ["a.cn"] } }, { version: "v1", mediaDomains: ["a.cn"], mediaIps: [] }],
    ["only blank domains, even with ranges", { version: 1, media: { domains: [" "], ips: ["1.2.3.0/24"] } }, null],
    ["no domains", { version: 1, media: {} }, null],
    ["no media object", { version: 1 }, null],
    ["an entry that is not text", { version: 1, media: { domains: ["a.cn", 5] } }, null],
    ["a range entry that is not text", { version: 1, media: { domains: ["a.cn"], ips: [null] } }, null],
  ])("%s", async (_, answer, expected) => {
    bridge.route = () => ({ body: JSON.stringify(answer) });
    await expect(api.fetchRulesPack()).resolves.toEqual(expected);
  });

  it("answers null when the request fails", async () => {
    bridge.route = () => ({ status: 503 });
    await expect(api.fetchRulesPack()).resolves.toBeNull();
  });
});
