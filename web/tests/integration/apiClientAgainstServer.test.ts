import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it, vi } from "vitest";
import { ApiError } from "../../src/api/apiError";
import * as api from "../../src/api/endpoints";
import { emailLoginErrorText, socialLoginErrorText } from "../../src/api/errorTexts";
import { apiRequest } from "../../src/api/request";
import type { VerifiedSession } from "../../src/api/types";
import { apiOrigin, platformWord } from "../../src/config/constants";
import { isEntitled } from "../../src/store/membership";
import { toStoredAccount } from "../../src/store/storedAccount";
import { parseSubscription } from "../../src/subscription/parseSubscription";
import { NodeHttpBridge } from "../support/nodeHttpBridge";

// The page's API origin becomes the back-end that serverSetup.ts started; everything else is the page's own.
vi.mock(import("../../src/config/constants"), async (importOriginal) => {
  const { inject: provided } = await import("vitest");
  const origin = provided("server").origin;
  return { ...(await importOriginal()), apiOrigin: origin, controlPlaneHost: new URL(origin).host };
});

const server = inject("server");
const nodeName = "上海 01";
const nodePort = 24443;

function admin(...args: string[]): string {
  return execFileSync(server.binary, ["admin", "--database", server.database, ...args], { encoding: "utf8" });
}

/** The six-digit code of the newest mail to this address in the development outbox. */
function mailedCode(email: string): string {
  const mails = readdirSync(server.outbox)
    .filter((name) => name.endsWith(".eml"))
    .sort()
    .map((name) => readFileSync(join(server.outbox, name), "utf8"))
    .filter((text) => text.includes(`\r\nTo: <${email}>\r\n`));
  const code = mails.at(-1)?.match(/^(\d{6})\r?$/m)?.[1];
  if (!code) throw new Error(`no sign-in code was mailed to ${email}`);
  return code;
}

async function signInByEmail(email: string): Promise<VerifiedSession> {
  await api.requestEmailCode(email);
  return api.verifyEmailCode(email, mailedCode(email));
}

/** What the system browser does with a page of the back-end: read its one form and submit it. */
async function submitForm(pageUrl: string, fields: Record<string, string> = {}): Promise<Response> {
  const page = await fetch(pageUrl);
  const html = await page.text();
  expect(page.status, html).toBe(200);
  const form = html.match(/<form method="post" action="([^"]*)">/);
  if (!form?.[1]) throw new Error(`no form on ${pageUrl}: ${html}`);
  const hidden = Object.fromEntries(
    [...html.matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)].map((m) => [m[1], m[2]]),
  );
  return fetch(new URL(form[1].replaceAll("&amp;", "&"), pageUrl), {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ ...hidden, ...fields }).toString(),
  });
}

async function apiFailure(call: Promise<unknown>): Promise<ApiError> {
  const failure = await call.then(
    () => undefined,
    (error: unknown) => error,
  );
  expect(failure).toBeInstanceOf(ApiError);
  return failure as ApiError;
}

function expectApiError(error: ApiError, code: string, statusCode: number): void {
  expect({ code: error.code, statusCode: error.statusCode, message: error.message }).toEqual({
    code,
    statusCode,
    message: `[${code}] HTTP ${statusCode}`,
  });
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function devicePayload(clientUuid: string) {
  return {
    appVersion: "0.1.0",
    clientUuid,
    locale: "zh-CN",
    memoryMb: 16384,
    model: "Windows PC (x64)",
    osVersion: "Windows 11 Pro 10.0.22631",
    platform: "windows",
    timezone: "Asia/Shanghai",
  };
}

let bridge: NodeHttpBridge;

beforeAll(() => {
  bridge = new NodeHttpBridge([apiOrigin]).install();
  admin("plan-set", "yearly", "365", "1500", "18000");
  admin("plan-set", "monthly", "30", "2500", "2500");
  admin("plan-set", "quarterly", "90", "2000", "6000");
  admin("node-set", nodeName, "127.0.0.1", String(nodePort), "type=tcp&security=none&encryption=none");
  admin("region-set", "127.0.0.0/8", "本机");
  const rules = join(server.outbox, "..", "rules.json");
  writeFileSync(rules, JSON.stringify({ version: "7", media: { domains: [" Netflix.com ", "", "YouTube.com"], ips: ["8.8.8.0/24"] } }));
  admin("rules-set", rules);
});

afterAll(() => NodeHttpBridge.uninstall());

describe("the page's API client against the back-end", () => {
  it("talks to the back-end through the shell's HTTP commands with the page's headers", async () => {
    await api.fetchPricing();
    expect(bridge.requests.at(-1)).toEqual({
      method: "GET",
      url: `${server.origin}/v1/pricing`,
      headers: [["accept", "application/json"]],
      body: null,
    });
  });

  it("reads the prices that the admin set", async () => {
    const pricing = await api.fetchPricing();
    expect(pricing).toMatchObject({
      symbol: "¥",
      plans: {
        yearly: { monthlyAmountMinor: 1500, periodAmountMinor: 18000 },
        monthly: { monthlyAmountMinor: 2500, periodAmountMinor: 2500 },
        quarterly: { monthlyAmountMinor: 2000, periodAmountMinor: 6000 },
      },
    });
    expect(api.lastPricing()).toEqual(pricing);
  });

  it("reads the media rules pack and the city of a loopback caller", async () => {
    expect(await api.fetchRulesPack()).toEqual({
      version: "7",
      mediaDomains: ["netflix.com", "youtube.com"],
      mediaIps: ["8.8.8.0/24"],
    });
    expect(await api.fetchCityHint()).toBe("本机");
  });

  it.each([
    ["an address that is none", () => api.requestEmailCode("not-an-address"), "EMAIL_INVALID", 400, "请输入有效的邮箱地址"],
    ["a code never sent", () => api.verifyEmailCode("nobody@example.com", "123456"), "OTP_INVALID", 400, "验证码错误或已过期"],
    ["a code that is not six digits", () => api.verifyEmailCode("nobody@example.com", "12a4"), "INVALID_CODE", 400, "验证码错误或已过期"],
  ])("refuses %s with the code the sign-in window shows", async (_, call, code, status, text) => {
    const error = await apiFailure(call());
    expectApiError(error, code, status);
    expect(emailLoginErrorText(error)).toBe(text);
  });

  describe("an account that signs in by e-mail, pays and leaves", () => {
    const email = "buyer@example.com";
    let session: VerifiedSession;

    it("signs in with the real proof of work and the code from the mail", async () => {
      await api.requestEmailCode(email);
      const wrong = mailedCode(email) === "000000" ? "111111" : "000000";
      const refused = await apiFailure(api.verifyEmailCode(email, wrong));
      expectApiError(refused, "OTP_INVALID", 400);

      session = await api.verifyEmailCode(email, mailedCode(email));
      expect(session.accessToken).toMatch(/.{20,}/);
      expect(Number.isNaN(Date.parse(session.expiresAt))).toBe(false);
      expect(session.user.email).toBe(email);

      const again = await apiFailure(api.requestEmailCode(email));
      expectApiError(again, "OTP_RATE_LIMITED", 429);
      expect(emailLoginErrorText(again)).toBe("发送过于频繁，请稍后再试");
    });

    it("reads an account without membership", async () => {
      const account = toStoredAccount(await api.fetchMe(session.accessToken));
      expect(account).toMatchObject({
        email,
        entitlementStatus: "none",
        planCode: null,
        expiresAt: null,
        trialUsedAt: null,
        firstSubscriptionOfferEligible: true,
      });
      expect(typeof account.uid).toBe("string");
      expect(isEntitled(account.entitlementStatus, account.expiresAt)).toBe(false);
    });

    it("registers the device, again with its heartbeat form, and hands a taken UUID a new one", async () => {
      const clientUuid = randomUUID();
      const first = await api.registerDevice(session.accessToken, devicePayload(clientUuid));
      expect(typeof first.deviceId).toBe("string");
      expect(first.clientUuidReset ?? null).toBeNull();
      expect(await api.registerDevice(session.accessToken, { clientUuid, platform: "windows" })).toEqual({
        deviceId: first.deviceId,
      });

      const other = await signInByEmail("second-device@example.com");
      const taken = await api.registerDevice(other.accessToken, devicePayload(clientUuid));
      expect(taken.clientUuidReset).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(taken.clientUuidReset).not.toBe(clientUuid);
      expect(taken.deviceId).not.toBe(first.deviceId);
    });

    it("is refused the subscription without a membership", async () => {
      expectApiError(await apiFailure(api.fetchSubscription(session.accessToken)), "ENTITLEMENT_REQUIRED", 403);
    });

    it("refuses a plan that does not exist", async () => {
      expectApiError(
        await apiFailure(api.createPaymentSession(session.accessToken, "velmora_desktop_weekly")),
        "PLAN_NOT_FOUND",
        400,
      );
    });

    it("drops its open payment sessions", async () => {
      const checkout = await api.createPaymentSession(session.accessToken, "velmora_desktop_yearly");
      await api.deletePaymentSessions(session.accessToken);
      expect(await api.fetchPaymentSession(session.accessToken, checkout.session.id)).toMatchObject({
        id: checkout.session.id,
        status: "cancelled",
      });
    });

    it("pays in the development checkout and becomes a member", async () => {
      const checkout = await api.createPaymentSession(session.accessToken, "velmora_desktop_monthly");
      expect(checkout.session).toMatchObject({ status: "pending", mode: "payment" });
      expect(checkout.pollIntervalMs).toBeGreaterThan(0);
      expect(checkout.checkoutUrl.startsWith(`${server.origin}/dev/checkout/`)).toBe(true);
      expect(checkout.qrDataUrl).toMatch(/^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
      expect(await api.fetchPaymentSession(session.accessToken, checkout.session.id)).toMatchObject({
        id: checkout.session.id,
        status: "pending",
        mode: "payment",
      });

      const paid = await submitForm(checkout.checkoutUrl);
      expect(paid.status).toBe(200);

      expect(await api.fetchPaymentSession(session.accessToken, checkout.session.id)).toMatchObject({ status: "paid" });
      const account = toStoredAccount(await api.fetchMe(session.accessToken));
      expect(account).toMatchObject({
        entitlementStatus: "active",
        planCode: "velmora_desktop_monthly",
        firstSubscriptionOfferEligible: false,
      });
      expect(isEntitled(account.entitlementStatus, account.expiresAt)).toBe(true);
      // A first purchase brings the three days that the membership page promises on top of the plan's 30.
      const days = (Date.parse(String(account.expiresAt)) - Date.now()) / 86_400_000;
      expect(days).toBeGreaterThan(32.9);
      expect(days).toBeLessThanOrEqual(33);
    });

    it("fetches a subscription of vless links that the page parses, with the node's own user id", async () => {
      const text = await api.fetchSubscription(session.accessToken);
      const nodes = parseSubscription(text);
      const clients = JSON.parse(admin("node-clients")) as { id: string; email: string }[];
      const own = clients.find((client) => client.email === email);
      expect(own).toBeDefined();
      expect(nodes).toEqual([
        {
          // Links carry the name percent-encoded; the page keeps it as it stands and shows it nowhere.
          name: encodeURIComponent(nodeName),
          uuid: own?.id,
          host: "127.0.0.1",
          port: nodePort,
          params: new Map([
            ["type", "tcp"],
            ["security", "none"],
            ["encryption", "none"],
          ]),
        },
      ]);
    });

    it("cannot delete the account while the membership runs", async () => {
      expectApiError(await apiFailure(api.deleteMe(session.accessToken)), "SUBSCRIPTION_ACTIVE", 409);
      expect((await api.fetchMe(session.accessToken)).email).toBe(email);
    });

    it("signs out: the session is refused afterwards", async () => {
      await api.logoutSession(session.accessToken);
      expect(bridge.requests.at(-1)).toMatchObject({ method: "POST", body: null });
      expectApiError(await apiFailure(api.fetchMe(session.accessToken)), "SESSION_INVALID", 401);
    });
  });

  it("gives an account granted by the admin the subscription", async () => {
    const session = await signInByEmail("granted@example.com");
    admin("grant", "granted@example.com", "90", "quarterly");
    const account = toStoredAccount(await api.fetchMe(session.accessToken));
    expect(account).toMatchObject({ entitlementStatus: "active", planCode: "velmora_desktop_quarterly" });
    expect(parseSubscription(await api.fetchSubscription(session.accessToken))).toHaveLength(1);
  });

  it("deletes an account without membership", async () => {
    const session = await signInByEmail("leaver@example.com");
    await api.deleteMe(session.accessToken);
    expect(bridge.requests.at(-1)).toMatchObject({
      method: "DELETE",
      body: JSON.stringify({ confirmation: "DELETE_ACCOUNT" }),
    });
    expectApiError(await apiFailure(api.fetchMe(session.accessToken)), "SESSION_INVALID", 401);
  });

  describe("QR sign-in", () => {
    it("answers the phone's account once the phone confirms the code with its own session", async () => {
      const phone = await signInByEmail("phone@example.com");
      const qr = await api.createQrSession(platformWord);
      expect(qr.pollIntervalMs).toBeGreaterThan(0);
      expect(Date.parse(qr.expiresAt)).toBeGreaterThan(Date.now());
      expect(await api.pollQrSession(qr.pollSecret)).toEqual({ status: "pending" });

      await apiRequest("/v1/auth/qr/confirm", {
        method: "POST",
        accessToken: phone.accessToken,
        jsonBody: { code: qr.code },
      });
      await delay(qr.pollIntervalMs);
      const answer = await api.pollQrSession(qr.pollSecret);
      expect("accessToken" in answer).toBe(true);
      const desktop = answer as VerifiedSession;
      expect(desktop.user.email).toBe("phone@example.com");
      expect(desktop.accessToken).not.toBe(phone.accessToken);
      expect((await api.fetchMe(desktop.accessToken)).email).toBe("phone@example.com");

      await delay(qr.pollIntervalMs);
      expectApiError(await apiFailure(api.pollQrSession(qr.pollSecret)), "QR_NOT_FOUND", 404);
    });

    it("answers cancelled after the desktop cancels, and an unknown session is not found", async () => {
      const qr = await api.createQrSession(platformWord);
      await api.cancelQrSession(qr.pollSecret);
      expect(await api.pollQrSession(qr.pollSecret)).toEqual({ status: "cancelled" });
      expectApiError(await apiFailure(api.pollQrSession("no-such-secret")), "QR_NOT_FOUND", 404);
    });
  });

  describe("browser sign-in", () => {
    it("is authorized on the development provider page and exchanged with the PKCE verifier", async () => {
      const attempt = await api.createDesktopAttempt("google", platformWord);
      expect(attempt.codeVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(attempt.pollIntervalMs).toBeGreaterThan(0);
      expect(attempt.browserUrl.startsWith(`${server.origin}/dev/sign-in?state=`)).toBe(true);
      const pending = await api.pollDesktopAttempt(attempt);
      expect(pending.status).toBe("pending");
      expect(Date.parse(pending.expiresAt)).toBeGreaterThan(Date.now());

      const page = await submitForm(attempt.browserUrl, { email: "browser@example.com", action: "allow" });
      expect(page.status).toBe(200);
      expect(await page.text()).toContain("登录成功");

      expect((await api.pollDesktopAttempt(attempt)).status).toBe("authorized");
      const session = await api.exchangeDesktopAttempt(attempt);
      expect(session.user.email).toBe("browser@example.com");
      expect((await api.fetchMe(session.accessToken)).email).toBe("browser@example.com");
      expect((await api.pollDesktopAttempt(attempt)).status).toBe("exchanged");
    });

    it("refuses a verifier that does not match the challenge", async () => {
      const attempt = await api.createDesktopAttempt("apple", platformWord);
      await submitForm(attempt.browserUrl, { email: "browser@example.com", action: "allow" });
      const error = await apiFailure(api.exchangeDesktopAttempt({ ...attempt, codeVerifier: "x".repeat(43) }));
      expectApiError(error, "PKCE_INVALID", 400);
      expect(await api.pollDesktopAttempt(attempt)).toMatchObject({ status: "failed", errorCode: "PKCE_INVALID" });
    });

    it("ends cancelled when the desktop cancels, and a wrong poll token reads as an expired request", async () => {
      const attempt = await api.createDesktopAttempt("google", platformWord);
      await api.cancelDesktopAttempt(attempt);
      expect((await api.pollDesktopAttempt(attempt)).status).toBe("cancelled");

      const error = await apiFailure(api.pollDesktopAttempt({ ...attempt, pollToken: "wrong" }));
      expectApiError(error, "DESKTOP_AUTH_NOT_FOUND", 404);
      expect(socialLoginErrorText(error)).toBe("登录请求已过期，请重新发起");
    });
  });
});
