import { createHash } from "node:crypto";
import { beforeEach, describe, expect, it } from "vitest";
import { qrLoginUrl } from "../src/config/constants";
import { networkDown, ok, refusal, type Reply } from "./support/fakeBackend";
import {
  advance,
  member,
  settle,
  signIn,
  verifiedSession,
  useHarness,
} from "./support/storeHarness";

const h = useHarness();

beforeEach(() => {
  h.backend
    .on("POST /v1/auth/pow", ok({ challenge: "challenge-1", difficulty: 4 }))
    .on("POST /v1/auth/otp", ok({ sent: true }))
    .on("POST /v1/auth/verify", ok(verifiedSession("token-mail")))
    .on("POST /v1/auth/desktop/attempts", ok(attempt()))
    .on("POST /v1/auth/desktop/attempts/*/exchange", ok(verifiedSession("token-browser")))
    .on("DELETE /v1/auth/desktop/attempts/*", ok({}))
    .on("POST /v1/auth/qr/session", () => ok(qrSession()))
    .on("POST /v1/auth/qr/poll", ok({ status: "pending" }))
    .on("DELETE /v1/auth/qr/session", ok({}));
});


const inMs = (ms: number) => new Date(Date.now() + ms).toISOString();

function attempt(pollIntervalMs = 2_000) {
  return { attemptId: "att-1", pollToken: "poll-token", browserUrl: "https://accounts.example/auth?x=1", pollIntervalMs };
}

const pending = (leftMs = 60_000): Reply => () => ok({ status: "pending", expiresAt: inMs(leftMs) });

let qrCount = 0;
function qrSession(lifeMs = 120_000, pollIntervalMs = 2_000) {
  qrCount += 1;
  return { code: `qr-${qrCount}`, pollSecret: `secret-${qrCount}`, expiresAt: inMs(lifeMs), pollIntervalMs };
}

describe("sendLoginCode", () => {
  it.each(["plain", "@example.com", "ling@", "ling@example", "ling@.example.com", "ling@example.com."])(
    "refuses %j without a request",
    async (email) => {
      h.store.patchAuth({ email });
      await h.store.sendLoginCode();
      expect(h.store.getSnapshot().auth).toEqual({ email, code: "", phase: "idle", errorText: "请输入有效的邮箱地址" });
      expect(h.backend.requests).toEqual([]);
    },
  );

  it("sends the address trimmed and in lower case, with a solved proof of work, and keeps it so", async () => {
    h.store.patchAuth({ email: "  Ling.Wu@Example.COM ", errorText: "old" });
    const sending = h.store.sendLoginCode();
    expect(h.store.getSnapshot().auth).toMatchObject({ email: "ling.wu@example.com", phase: "sendingCode", errorText: null });
    await sending;
    expect(h.store.getSnapshot().auth).toMatchObject({ email: "ling.wu@example.com", phase: "codeSent", errorText: null });
    expect(h.backend.sent("POST /v1/auth/pow")[0]?.json).toEqual({ email: "ling.wu@example.com" });
    const otp = h.backend.sent("POST /v1/auth/otp")[0]?.json as { powNonce: number };
    expect(otp).toMatchObject({ email: "ling.wu@example.com", powChallenge: "challenge-1" });
    expect(typeof otp.powNonce).toBe("number");
  });

  it("does nothing while a code request runs", async () => {
    h.store.patchAuth({ email: "a@b.co" });
    const held = h.backend.hold("POST /v1/auth/pow");
    const first = h.store.sendLoginCode();
    await settle();
    await h.store.sendLoginCode();
    expect(h.backend.count("POST /v1/auth/pow")).toBe(1);
    held.resolve(ok({ challenge: "c", difficulty: 0 }));
    await first;
    expect(h.backend.count("POST /v1/auth/otp")).toBe(1);
  });

  it.each<[string, Reply, Reply, string]>([
    ["a region refusal", refusal(403, "REGION_NOT_SUPPORTED"), ok({}), "当前地区暂不提供服务"],
    ["a rate limit on the code", ok({ challenge: "c", difficulty: 0 }), refusal(429, "OTP_RATE_LIMITED"), "发送过于频繁，请稍后再试"],
    ["a difficulty sent as text", ok({ challenge: "c", difficulty: "8" }), ok({}), "验证失败，请重试"],
    ["a difficulty out of range", ok({ challenge: "c", difficulty: 257 }), ok({}), "网络连接失败，请检查网络"],
    ["an unknown code", ok({ challenge: "c", difficulty: 0 }), refusal(502, ""), "请求失败（HTTP_502），请重试"],
    ["no network", networkDown, ok({}), "网络连接失败，请检查网络"],
  ])("after %s returns to idle with its text", async (_, pow, otp, text) => {
    h.backend.script("POST /v1/auth/pow", pow).script("POST /v1/auth/otp", otp);
    h.store.patchAuth({ email: "a@b.co" });
    await h.store.sendLoginCode();
    expect(h.store.getSnapshot().auth).toMatchObject({ phase: "idle", errorText: text, email: "a@b.co" });
  });

  it("sends nothing to the code endpoint after a bad challenge", async () => {
    h.backend.script("POST /v1/auth/pow", ok({ difficulty: 0 }));
    h.store.patchAuth({ email: "a@b.co" });
    await h.store.sendLoginCode();
    expect(h.backend.count("POST /v1/auth/otp")).toBe(0);
  });
});

describe("verifyLoginCode", () => {
  function codeSent(code: string): void {
    h.store.patchAuth({ email: "a@b.co", phase: "codeSent", code });
  }

  it("does nothing in idle", async () => {
    h.store.patchAuth({ email: "a@b.co", code: "123456" });
    await h.store.verifyLoginCode();
    expect(h.backend.requests).toEqual([]);
    expect(h.store.getSnapshot().auth.errorText).toBeNull();
  });

  it.each(["12345", "12a456", "1234567", "１２３４５６"])("refuses %j without a request", async (code) => {
    codeSent(code);
    await h.store.verifyLoginCode();
    expect(h.store.getSnapshot().auth).toMatchObject({ phase: "codeSent", errorText: "请输入 6 位验证码", code });
    expect(h.backend.requests).toEqual([]);
  });

  it("verifies six digits with blanks around them and signs in", async () => {
    h.store.set({ showLogin: true });
    codeSent(" 123456 ");
    await h.store.verifyLoginCode();
    expect(h.backend.sent("POST /v1/auth/verify")[0]?.json).toEqual({ email: "a@b.co", code: "123456" });
    expect(h.store.getSnapshot()).toMatchObject({
      showLogin: false,
      auth: { email: "", code: "", phase: "idle", errorText: null },
      account: { email: "ling@example.com" },
      hasEntitlement: true,
    });
    expect(h.native.session).toEqual({ accessToken: "token-mail", expiresAt: "2030-01-01T00:00:00Z" });
    expect(h.store.accessToken).toBe("token-mail");
  });

  it.each(["OTP_INVALID", "INVALID_CODE"])("a wrong code (%s) returns to codeSent and keeps the digits", async (code) => {
    h.backend.script("POST /v1/auth/verify", refusal(400, code));
    codeSent("654321");
    await h.store.verifyLoginCode();
    expect(h.store.getSnapshot().auth).toMatchObject({ phase: "codeSent", errorText: "验证码错误或已过期", code: "654321" });
    expect(h.store.getSnapshot().account).toBeNull();
  });

  it("a sign-in that cannot be saved shows the network text", async () => {
    h.native.fail("session_save", "写入失败");
    codeSent("123456");
    await h.store.verifyLoginCode();
    expect(h.store.getSnapshot().auth).toMatchObject({ phase: "codeSent", errorText: "网络连接失败，请检查网络" });
  });
});

describe("startSocialLogin", () => {
  it("creates an attempt with a PKCE pair, opens the browser, polls and exchanges the verifier", async () => {
    h.backend.script("GET /v1/auth/desktop/attempts/*", pending(), pending(), () => ok({ status: "authorized", expiresAt: inMs(60_000) }));
    h.store.set({ showLogin: true });
    const flow = h.store.startSocialLogin("google");
    await settle();
    expect(h.store.getSnapshot().auth.phase).toBe("waitingBrowser");
    expect(h.native.opened).toEqual(["https://accounts.example/auth?x=1"]);
    expect(h.backend.count("GET /v1/auth/desktop/attempts/*")).toBe(1);

    await advance(2_000);
    expect(h.backend.count("GET /v1/auth/desktop/attempts/*")).toBe(2);
    await advance(2_000);
    await flow;

    const created = h.backend.sent("POST /v1/auth/desktop/attempts")[0]?.json as { codeChallenge: string };
    expect(created).toMatchObject({ provider: "google", platform: "windows" });
    const exchange = h.backend.sent("POST /v1/auth/desktop/attempts/*/exchange")[0];
    expect(exchange?.path).toBe("/v1/auth/desktop/attempts/att-1/exchange");
    expect(exchange?.bearer).toBe("poll-token");
    const { codeVerifier } = exchange?.json as { codeVerifier: string };
    expect(createHash("sha256").update(codeVerifier).digest("base64url")).toBe(created.codeChallenge);

    expect(h.store.getSnapshot()).toMatchObject({ showLogin: false, account: { email: "ling@example.com" } });
    expect(h.store.accessToken).toBe("token-browser");
    expect(h.store.desktopAuthAttempt).toBeNull();
    expect(h.store.desktopAuthAbort).toBeNull();
  });

  it("polls again after the time left when that is shorter than the interval", async () => {
    h.backend.script("GET /v1/auth/desktop/attempts/*", pending(1_500));
    void h.store.startSocialLogin("apple");
    await settle();
    await advance(1_499);
    expect(h.backend.count("GET /v1/auth/desktop/attempts/*")).toBe(1);
    await advance(1);
    expect(h.backend.count("GET /v1/auth/desktop/attempts/*")).toBe(2);
  });

  it.each<[string, Reply, string]>([
    ["expired without a code", ok({ status: "expired" }), "登录请求已过期，请重新发起"],
    ["an error code", ok({ status: "failed", errorCode: "GOOGLE_AUTH_INVALID" }), "Google 登录验证失败，请重试"],
    ["another status", ok({ status: "denied" }), "登录失败（DESKTOP_AUTH_DENIED），请重试"],
    ["pending past its expiry", () => ok({ status: "pending", expiresAt: inMs(0) }), "登录请求已过期，请重新发起"],
    ["no network", networkDown, "无法完成登录，请检查网络后重试"],
    ["a refused poll", refusal(404, "DESKTOP_AUTH_NOT_FOUND"), "登录请求已过期，请重新发起"],
  ])("a poll answering %s ends with its text and withdraws the attempt", async (_, reply, text) => {
    h.backend.script("GET /v1/auth/desktop/attempts/*", reply);
    await h.store.startSocialLogin("google");
    await settle();
    expect(h.store.getSnapshot().auth).toMatchObject({ phase: "idle", errorText: text });
    expect(h.backend.sent("DELETE /v1/auth/desktop/attempts/*").map((request) => request.bearer)).toEqual(["poll-token"]);
    expect(h.store.desktopAuthAttempt).toBeNull();
    expect(h.store.desktopAuthAbort).toBeNull();
  });

  it("a browser that cannot be opened ends the sign-in and withdraws the attempt", async () => {
    h.native.fail("open_external", "no handler");
    await h.store.startSocialLogin("apple");
    await settle();
    expect(h.store.getSnapshot().auth).toMatchObject({ phase: "idle", errorText: "无法完成登录，请检查网络后重试" });
    expect(h.backend.count("DELETE /v1/auth/desktop/attempts/*")).toBe(1);
  });

  it("closing the window while waiting withdraws the attempt, and a late authorization is not exchanged", async () => {
    const poll = h.backend.hold("GET /v1/auth/desktop/attempts/*");
    h.store.set({ showLogin: true });
    const flow = h.store.startSocialLogin("google");
    await settle();
    h.store.setShowLogin(false);
    await settle();
    expect(h.backend.count("DELETE /v1/auth/desktop/attempts/*")).toBe(1);
    poll.resolve(ok({ status: "authorized", expiresAt: inMs(60_000) }));
    await flow;
    expect(h.backend.count("POST /v1/auth/desktop/attempts/*/exchange")).toBe(0);
    expect(h.store.getSnapshot().auth).toEqual({ email: "", code: "", phase: "idle", errorText: null });
    expect(h.store.getSnapshot().account).toBeNull();
  });

  it("an attempt created after the window closed is withdrawn at once", async () => {
    const creating = h.backend.hold("POST /v1/auth/desktop/attempts");
    const flow = h.store.startSocialLogin("google");
    await settle();
    h.store.setShowLogin(false);
    creating.resolve(ok(attempt()));
    await flow;
    expect(h.native.opened).toEqual([]);
    expect(h.backend.count("DELETE /v1/auth/desktop/attempts/*")).toBe(1);
    expect(h.store.getSnapshot().auth.phase).toBe("idle");
  });

  it("pressing Google while an Apple sign-in runs does nothing", async () => {
    h.backend.on("GET /v1/auth/desktop/attempts/*", pending());
    void h.store.startSocialLogin("apple");
    await settle();
    await h.store.startSocialLogin("google");
    expect(h.backend.count("POST /v1/auth/desktop/attempts")).toBe(1);
    expect(h.backend.count("DELETE /v1/auth/desktop/attempts/*")).toBe(0);
  });
});

describe("QR sign-in", () => {
  function openWindow(): void {
    h.store.set({ showLogin: true });
  }

  it.each<[string, () => void]>([
    ["the window is closed", () => undefined],
    ["a user is signed in", () => { openWindow(); signIn(h.store); }],
    ["the phase is succeeded", () => { openWindow(); h.store.set({ qr: { phase: "succeeded", content: null, email: "x@y.z" } }); }],
  ])("does not start when %s", async (_, arrange) => {
    arrange();
    await h.store.startQrLogin();
    expect(h.backend.requests).toEqual([]);
  });

  it("shows the session's code, polls it and, after 2 s of the success phase, signs in", async () => {
    h.backend.script("POST /v1/auth/qr/poll", ok({ status: "pending" }), ok(verifiedSession("token-qr", member())));
    openWindow();
    const loop = h.store.startQrLogin();
    await settle();
    expect(h.store.getSnapshot().qr).toEqual({ phase: "pending", content: qrLoginUrl("qr-" + qrCount), email: null });
    expect(h.backend.sent("POST /v1/auth/qr/session")[0]?.json).toEqual({ platform: "windows" });

    await h.store.startQrLogin();
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(1);

    await advance(4_000);
    expect(h.backend.count("POST /v1/auth/qr/poll")).toBe(2);
    expect(h.store.getSnapshot().qr).toMatchObject({ phase: "succeeded", email: "ling@example.com" });
    expect(h.store.qrAbort).toBeNull();

    h.store.setShowLogin(false);
    await advance(1_999);
    expect(h.store.getSnapshot().account).toBeNull();
    await advance(1);
    await loop;
    expect(h.store.getSnapshot()).toMatchObject({ account: { email: "ling@example.com" }, showLogin: false });
    expect(h.store.accessToken).toBe("token-qr");
    expect(h.backend.count("DELETE /v1/auth/qr/session")).toBe(0);
  });

  it.each<[string, Reply]>([
    ["answered expired", ok({ status: "expired" })],
    ["answered QR_NOT_FOUND", refusal(404, "QR_NOT_FOUND")],
  ])("a session %s is withdrawn and replaced with a new code", async (_, reply) => {
    h.backend.script("POST /v1/auth/qr/poll", reply);
    openWindow();
    void h.store.startQrLogin();
    await settle();
    const first = h.store.getSnapshot().qr.content;
    await advance(2_000);
    expect(h.backend.sent("DELETE /v1/auth/qr/session").map((request) => request.json)).toEqual([{ pollSecret: `secret-${qrCount - 1}` }]);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(2);
    expect(h.store.getSnapshot().qr).toMatchObject({ phase: "pending" });
    expect(h.store.getSnapshot().qr.content).not.toBe(first);
    expect(h.store.qrPollSecret).toBe(`secret-${qrCount}`);
  });

  it("a session whose time runs out is polled a last time at its expiry, then replaced", async () => {
    h.backend.on("POST /v1/auth/qr/session", () => ok(qrSession(3_000, 2_000)));
    openWindow();
    void h.store.startQrLogin();
    await settle();
    await advance(2_000);
    expect(h.backend.count("POST /v1/auth/qr/poll")).toBe(1);
    await advance(999);
    expect(h.backend.count("POST /v1/auth/qr/poll")).toBe(1);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(1);
    await advance(1);
    expect(h.backend.count("POST /v1/auth/qr/poll")).toBe(2);
    expect(h.backend.count("DELETE /v1/auth/qr/session")).toBe(1);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(2);
  });

  it("failed polls keep the code shown and back off: 10 s after a 429, else the poll interval", async () => {
    h.backend.script("POST /v1/auth/qr/poll", networkDown, refusal(429, "RATE_LIMITED"), refusal(500, "HTTP_500"));
    openWindow();
    void h.store.startQrLogin();
    await settle();
    const content = h.store.getSnapshot().qr.content;
    const pollTimes = () => h.backend.count("POST /v1/auth/qr/poll");

    await advance(2_000); // first poll: no network, then 2 s back-off and the 2 s interval
    expect(pollTimes()).toBe(1);
    await advance(3_999);
    expect(pollTimes()).toBe(1);
    await advance(1); // second poll: 429, then 10 s back-off and the interval
    expect(pollTimes()).toBe(2);
    await advance(11_999);
    expect(pollTimes()).toBe(2);
    await advance(1); // third poll: 500
    expect(pollTimes()).toBe(3);
    await advance(4_000);
    expect(pollTimes()).toBe(4);
    expect(h.store.getSnapshot().qr).toMatchObject({ phase: "pending", content });
  });

  it("a back-off is bounded by the time left, but never below 500 ms", async () => {
    h.backend.on("POST /v1/auth/qr/session", () => ok(qrSession(2_300, 2_000)));
    h.backend.script("POST /v1/auth/qr/poll", refusal(429, "RATE_LIMITED"), ok({ status: "pending" }), refusal(429, "RATE_LIMITED"));
    openWindow();
    void h.store.startQrLogin();
    await settle();
    await advance(2_000); // 2.3 s were left at this turn: the 10 s back-off shrinks to 2.3 s, then expiry
    await advance(2_299);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(1);
    await advance(1);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(2);

    await advance(2_000); // the new session: pending; 0.3 s left, so the next poll comes at its expiry
    await advance(300); // that poll is refused: the back-off is 500 ms although only 0.3 s were left
    expect(h.backend.count("POST /v1/auth/qr/poll")).toBe(3);
    await advance(499);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(2);
    await advance(1);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(3);
  });

  it.each<[string, () => void]>([
    ["the creation fails", () => h.backend.script("POST /v1/auth/qr/session", networkDown)],
    ["the session is cancelled", () => h.backend.script("POST /v1/auth/qr/poll", ok({ status: "cancelled" }))],
    ["the session is already over when it arrives", () => h.backend.script("POST /v1/auth/qr/session", () => ok(qrSession(-1_000)))],
  ])("ends in error when %s, and a click starts anew", async (_, arrange) => {
    arrange();
    openWindow();
    void h.store.startQrLogin();
    await settle();
    await advance(2_000);
    await settle();
    expect(h.store.getSnapshot().qr).toEqual({ phase: "error", content: null, email: null });
    expect(h.store.qrAbort).toBeNull();
    const created = h.backend.count("POST /v1/auth/qr/session");
    await advance(10_000);
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(created);

    void h.store.startQrLogin();
    await settle();
    expect(h.store.getSnapshot().qr.phase).toBe("pending");
  });

  it("stopQrLogin withdraws the session, ends the loop and empties the QR state", async () => {
    openWindow();
    const poll = h.backend.hold("POST /v1/auth/qr/poll");
    const loop = h.store.startQrLogin();
    await settle();
    await advance(2_000);
    await h.store.stopQrLogin();
    expect(h.backend.sent("DELETE /v1/auth/qr/session").map((request) => request.json)).toEqual([{ pollSecret: `secret-${qrCount}` }]);
    poll.resolve(ok(verifiedSession("token-late")));
    await loop;
    await advance(5_000);
    expect(h.store.getSnapshot().qr).toEqual({ phase: "idle", content: null, email: null });
    expect(h.store.getSnapshot().account).toBeNull();
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(1);
  });

  it("stopQrLogin without a session sends nothing and resets the QR state", async () => {
    h.store.set({ qr: { phase: "error", content: null, email: null } });
    await h.store.stopQrLogin();
    expect(h.backend.requests).toEqual([]);
    expect(h.store.getSnapshot().qr.phase).toBe("idle");
  });

  it("a session created after the loop was stopped is withdrawn and never shown", async () => {
    const creating = h.backend.hold("POST /v1/auth/qr/session");
    openWindow();
    const loop = h.store.startQrLogin();
    await settle();
    await h.store.stopQrLogin();
    creating.resolve(ok(qrSession()));
    await loop;
    expect(h.backend.count("DELETE /v1/auth/qr/session")).toBe(1);
    expect(h.store.getSnapshot().qr.phase).toBe("idle");
  });

  it("keeps a pending session with more than 5 s left, and replaces one with less", async () => {
    openWindow();
    void h.store.startQrLogin();
    await settle();
    await h.store.stopQrLogin();
    h.store.qrSession = qrSession(5_001);
    h.store.set({ qr: { phase: "pending", content: "kept", email: null } });
    await h.store.startQrLogin();
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(1);

    h.store.qrSession = qrSession(5_000);
    void h.store.startQrLogin();
    await settle();
    expect(h.backend.count("POST /v1/auth/qr/session")).toBe(2);
  });
});
