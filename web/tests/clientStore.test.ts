import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiOrigin } from "../src/config/constants";
import { ClientStore, initialAuthState, initialClientState, initialQrState } from "../src/store/clientStore";
import { createIpcFacade } from "../src/store/ipcFacade";
import type { StoredAccount } from "../src/store/storedAccount";
import { defaultMediaDomains, defaultMediaIps } from "../src/tunnel/mediaDefaults";
import { FakeBridge } from "./support/fakeBridge";

let bridge: FakeBridge;
let store: ClientStore;

beforeEach(() => {
  bridge = new FakeBridge().install();
  store = new ClientStore();
});

afterEach(() => {
  vi.useRealTimers();
  FakeBridge.uninstall();
});

const account = (fields: Partial<StoredAccount> = {}): StoredAccount => ({
  email: "a@b.co",
  uid: 1,
  revenueCatAppUserId: "rc",
  entitlementStatus: "active",
  planCode: "velmora_desktop_monthly",
  expiresAt: "2999-01-01T00:00:00Z",
  trialUsedAt: null,
  firstSubscriptionOfferEligible: false,
  ...fields,
});

describe("ClientStore state", () => {
  it("starts from the initial state, fields in order, with the default media lists as copies", () => {
    expect(Object.keys(store.getSnapshot())).toEqual([
      "ready", "auth", "qr", "account", "hasEntitlement", "restoringSession", "showLogin", "showPaywall",
      "toast", "nodes", "selectedNodeIndex", "fetchingSubscription", "paymentCheckout", "cityHint",
      "fetchingCityHint", "phase", "tunnelMode", "connectedAt",
    ]);
    expect(store.getSnapshot()).toEqual(initialClientState());
    expect(store.getSnapshot().restoringSession).toBe(true);
    expect(store.mediaDomains).toEqual(defaultMediaDomains);
    expect(store.mediaDomains).not.toBe(defaultMediaDomains);
    expect(store.mediaIps).toEqual(defaultMediaIps);
    expect(initialAuthState()).not.toBe(initialAuthState());
    expect(initialQrState()).not.toBe(initialQrState());
  });

  it("merges a patch shallowly into a new object and leaves earlier snapshots alone", () => {
    const before = store.getSnapshot();
    store.set({ toast: "hi", auth: { ...before.auth, email: "x" } });
    const after = store.getSnapshot();
    expect(after).not.toBe(before);
    expect(before.toast).toBeNull();
    expect(after).toMatchObject({ toast: "hi", ready: false, auth: { email: "x", code: "" } });
    expect(after.qr).toBe(before.qr);
  });

  it("notifies every listener once, synchronously and in subscription order, even for an unchanged value", () => {
    const order: string[] = [];
    store.subscribe(() => order.push(`first:${store.getSnapshot().toast}`));
    store.subscribe(() => order.push(`second:${store.getSnapshot().toast}`));
    store.set({ toast: null });
    expect(order).toEqual(["first:null", "second:null"]);
  });

  it("stops notifying a listener once it unsubscribed", () => {
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    store.set({ ready: true });
    unsubscribe();
    unsubscribe();
    store.set({ ready: false });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("lets a listener's own set notify everyone again before the outer set returns", () => {
    const seen: string[] = [];
    store.subscribe(() => {
      if (store.getSnapshot().phase === "connecting") store.set({ phase: "connected" });
    });
    store.subscribe(() => seen.push(store.getSnapshot().phase));
    store.set({ phase: "connecting" });
    expect(seen).toEqual(["connected", "connected"]);
    expect(store.getSnapshot().phase).toBe("connected");
  });
});

describe("setAccount", () => {
  it.each<[StoredAccount | null, boolean]>([
    [account(), true],
    [account({ entitlementStatus: "cancelled" }), false],
    [account({ expiresAt: "2001-01-01T00:00:00Z" }), false],
    [account({ expiresAt: null }), false],
    [null, false],
  ])("sets the account and its entitlement in one change (%#)", (value, entitled) => {
    const listener = vi.fn();
    store.subscribe(listener);
    store.setAccount(value);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot()).toMatchObject({ account: value, hasEntitlement: entitled });
  });
});

describe("UI flags", () => {
  it("patches and resets the auth sub-state", () => {
    store.patchAuth({ email: "a@b.co", phase: "codeSent" });
    store.patchAuth({ code: "12" });
    expect(store.getSnapshot().auth).toEqual({ email: "a@b.co", code: "12", phase: "codeSent", errorText: null });
    store.resetAuth();
    expect(store.getSnapshot().auth).toEqual(initialAuthState());
  });

  it("opens the sign-in window and the paywall by setting their flags only", () => {
    store.patchAuth({ email: "kept" });
    store.setShowLogin(true);
    store.setShowPaywall(true);
    expect(store.getSnapshot()).toMatchObject({ showLogin: true, showPaywall: true, auth: { email: "kept" } });
    store.setShowPaywall(false);
    expect(store.getSnapshot().showPaywall).toBe(false);
  });

  it("closing the sign-in window ends the QR and browser sign-ins and empties auth before it disappears", async () => {
    bridge.route = () => ({ status: 204, body: "" });
    const qrAbort = new AbortController();
    const socialAbort = new AbortController();
    Object.assign(store, {
      qrAbort,
      qrPollSecret: "poll-secret",
      qrSession: { code: "c", pollSecret: "poll-secret", expiresAt: "2999-01-01T00:00:00Z", pollIntervalMs: 1000 },
      desktopAuthAbort: socialAbort,
      desktopAuthAttempt: { attemptId: "att-1", pollToken: "pt", browserUrl: "https://x", pollIntervalMs: 1000, codeVerifier: "v" },
    });
    store.set({ showLogin: true, qr: { phase: "pending", content: "https://x/q?q=c", email: null } });
    store.patchAuth({ email: "typed@b.co", phase: "waitingBrowser" });

    const seenWhenClosed: unknown[] = [];
    store.subscribe(() => {
      if (!store.getSnapshot().showLogin) seenWhenClosed.push(store.getSnapshot().auth);
    });
    store.setShowLogin(false);

    expect(seenWhenClosed[0]).toEqual(initialAuthState());
    expect(qrAbort.signal.aborted).toBe(true);
    expect(socialAbort.signal.aborted).toBe(true);
    expect(store).toMatchObject({ qrAbort: null, qrPollSecret: null, qrSession: null, desktopAuthAbort: null, desktopAuthAttempt: null });

    await vi.waitFor(() => expect(store.getSnapshot().qr).toEqual(initialQrState()));
    const sent = bridge.requests.map((r) => [r.method, r.url.slice(apiOrigin.length), r.body]);
    expect(sent).toEqual(
      expect.arrayContaining([
        ["DELETE", "/v1/auth/desktop/attempts/att-1", null],
        ["DELETE", "/v1/auth/qr/session", '{"pollSecret":"poll-secret"}'],
      ]),
    );
  });

  it("ignores a failed withdrawal of the QR session and still empties the QR sub-state", async () => {
    bridge.route = () => ({ status: 500, body: "" });
    Object.assign(store, { qrPollSecret: "s" });
    store.set({ qr: { phase: "pending", content: "c", email: null } });
    await expect(store.stopQrLogin()).resolves.toBeUndefined();
    expect(store.getSnapshot().qr).toEqual(initialQrState());
  });

  it("shows a notice for 2.5 s, and a newer one replaces it for its own full time", async () => {
    vi.useFakeTimers();
    store.showToast("first");
    await vi.advanceTimersByTimeAsync(1_000);
    store.showToast("second");
    expect(store.getSnapshot().toast).toBe("second");
    await vi.advanceTimersByTimeAsync(2_499);
    expect(store.getSnapshot().toast).toBe("second");
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getSnapshot().toast).toBeNull();
    expect(store.toastTimer).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("IPC facade", () => {
  const facade = () => createIpcFacade();
  const cases: [string, (ipc: ReturnType<typeof createIpcFacade>) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["appInfo", (ipc) => ipc.appInfo(), "app_info", {}],
    ["appStartup", (ipc) => ipc.appStartup(), "app_startup", {}],
    ["openExternal", (ipc) => ipc.openExternal("https://velmora.app"), "open_external", { url: "https://velmora.app" }],
    ["settingsGet", (ipc) => ipc.settingsGet("tunnel_mode"), "settings_get", { key: "tunnel_mode" }],
    ["settingsSet", (ipc) => ipc.settingsSet("selected_node_index", null), "settings_set", { key: "selected_node_index", value: null }],
    ["sessionSave", (ipc) => ipc.sessionSave({ accessToken: "t", expiresAt: "e" }), "session_save", { session: { accessToken: "t", expiresAt: "e" } }],
    ["sessionRead", (ipc) => ipc.sessionRead(), "session_read", {}],
    ["sessionClear", (ipc) => ipc.sessionClear(), "session_clear", {}],
    ["accountSave", (ipc) => ipc.accountSave(account()), "account_save", { account: account() }],
    ["accountRead", (ipc) => ipc.accountRead(), "account_read", {}],
    ["accountClear", (ipc) => ipc.accountClear(), "account_clear", {}],
    ["subscriptionSave", (ipc) => ipc.subscriptionSave("body"), "subscription_save", { body: "body" }],
    ["subscriptionRead", (ipc) => ipc.subscriptionRead(), "subscription_read", {}],
    ["subscriptionClear", (ipc) => ipc.subscriptionClear(), "subscription_clear", {}],
    ["devicePayload", (ipc) => ipc.devicePayload(false), "device_payload", { heartbeatOnly: false }],
    ["deviceReplaceUuid", (ipc) => ipc.deviceReplaceUuid("u"), "device_replace_uuid", { uuid: "u" }],
    ["connect", (ipc) => ipc.connect("{}"), "connection_connect", { configJson: "{}" }],
    ["disconnect", (ipc) => ipc.disconnect(), "connection_disconnect", {}],
    ["lastXrayStderr", (ipc) => ipc.lastXrayStderr(), "connection_last_xray_stderr", {}],
  ];

  it("has one method per native command", () => {
    expect(Object.keys(facade()).sort()).toEqual(cases.map(([method]) => method).sort());
  });

  it.each(cases)("%s calls %s with its camelCase arguments and answers its value", async (_, call, command, args) => {
    bridge.commands.set(command, () => ({ answered: command }));
    await expect(call(facade())).resolves.toEqual({ answered: command });
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it("fails with the command's error text unchanged", async () => {
    bridge.commands.set("connection_connect", () => {
      throw "等待 SOCKS 端口超时\nxray: failed";
    });
    await expect(facade().connect("{}")).rejects.toBe("等待 SOCKS 端口超时\nxray: failed");
  });

  it("fails every call when the shell has not provided its bridge", async () => {
    FakeBridge.uninstall();
    await expect(facade().appInfo()).rejects.toBe("native bridge unavailable");
  });

  it("turns a bridge that throws into a failed call", async () => {
    bridge.invoke = () => {
      throw "synchronous refusal";
    };
    await expect(facade().sessionRead()).rejects.toBe("synchronous refusal");
  });
});
