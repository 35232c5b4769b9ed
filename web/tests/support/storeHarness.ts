import { createHash } from "node:crypto";
import { afterEach, beforeEach, vi } from "vitest";
import type { UserProfile, VerifiedSession } from "../../src/api/types";
import { ClientStore } from "../../src/store/clientStore";
import { toStoredAccount } from "../../src/store/storedAccount";
import { FakeBackend, ok, plainText } from "./fakeBackend";
import { FakeBridge } from "./fakeBridge";
import { FakeNative } from "./fakeNative";

export const future = "2999-01-01T00:00:00Z";
export const past = "2001-01-01T00:00:00Z";

export function userProfile(entitlement: Partial<UserProfile["entitlement"]> = {}, email = "ling@example.com"): UserProfile {
  return {
    email,
    uid: 42,
    revenueCatAppUserId: "rc-42",
    entitlement: {
      status: "active",
      planCode: "velmora_desktop_monthly",
      expiresAt: future,
      trialUsedAt: null,
      firstSubscriptionOfferEligible: false,
      ...entitlement,
    },
  };
}

export const member = () => userProfile();
export const nonMember = () => userProfile({ status: "expired", expiresAt: past });

export function verifiedSession(accessToken = "token-1", user: UserProfile = member()): VerifiedSession {
  return { accessToken, expiresAt: "2030-01-01T00:00:00Z", user };
}

export function subscriptionText(count: number, prefix = "node"): string {
  return Array.from(
    { length: count },
    (_, at) => `vless://0b3c7a4e-1111-4a2b-9c3d-00000000000${at}@${prefix}${at}.example.net:443?type=tcp&security=reality&sni=www.example.com&pbk=key#${prefix}-${at}`,
  ).join("\n");
}

export interface Harness {
  bridge: FakeBridge;
  backend: FakeBackend;
  native: FakeNative;
  store: ClientStore;
}

/**
 * A store over the fake shell and the fake back-end, with fake timers. The back-end answers the
 * routes of a signed-in member's normal life; tests script the answers they are about.
 */
function createHarness(): Harness {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date("2026-03-01T08:00:00Z"));
  // Node answers Web Crypto digests from its thread pool, at a moment no fake clock controls; the same
  // digest computed at once keeps every flow on the event loop the test drives.
  vi.spyOn(crypto.subtle, "digest").mockImplementation(async (_, data) => {
    const digest = createHash("sha256").update(new Uint8Array(data as ArrayBuffer)).digest();
    return digest.buffer.slice(digest.byteOffset, digest.byteOffset + digest.byteLength);
  });
  const bridge = new FakeBridge().install();
  bridge.pieceSize = 1 << 16;
  const backend = new FakeBackend(bridge)
    .on("GET /v1/me", ok({ user: member() }))
    .on("POST /v1/me/devices", ok({ deviceId: "device-7" }))
    .on("GET /v1/me/subscription", plainText(subscriptionText(3)))
    .on("GET /v1/rules", ok({ version: 5, media: { domains: ["Video.Example.cn"], ips: ["1.2.3.0/24"] } }))
    .on("GET /v1/geo/city", ok({ city: "上海" }))
    .on("POST /v1/me/logout", ok({}))
    .on("DELETE /v1/me/payment-sessions", ok({}));
  const native = new FakeNative(bridge);
  return { bridge, backend, native, store: new ClientStore() };
}

function disposeHarness(): void {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  FakeBridge.uninstall();
}

/**
 * A fresh harness for each test of the calling file, disposed after it. The object stays the same;
 * its fields are the current test's.
 */
export function useHarness(): Harness {
  const harness = {} as Harness;
  beforeEach(() => {
    Object.assign(harness, createHarness());
  });
  afterEach(disposeHarness);
  return harness;
}

/** Lets every answer that is already due arrive, without moving the fake clock. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 20; round += 1) await new Promise<void>((resolve) => setImmediate(resolve));
}

/** Moves the clock and lets everything that became due run. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

/** A signed-in, started store with a session token, without going through a sign-in. */
export function signIn(store: ClientStore, user: UserProfile = member(), token = "token-1"): void {
  store.accessToken = token;
  store.setAccount(toStoredAccount(user));
  store.set({ ready: true, restoringSession: false });
}
