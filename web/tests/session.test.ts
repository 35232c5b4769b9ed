import { describe, expect, it, vi } from "vitest";
import { parseSubscription } from "../src/subscription/parseSubscription";
import { toStoredAccount } from "../src/store/storedAccount";
import { defaultMediaDomains } from "../src/tunnel/mediaDefaults";
import { networkDown, ok, plainText, refusal, type Reply } from "./support/fakeBackend";
import {
  advance,
  member,
  nonMember,
  past,
  settle,
  signIn,
  subscriptionText,
  userProfile,
  verifiedSession,
  useHarness,
} from "./support/storeHarness";

const h = useHarness();

const visible = () => vi.stubGlobal("document", { visibilityState: "visible" });
const hidden = () => vi.stubGlobal("document", { visibilityState: "hidden" });

function storedSession(token = "token-1"): void {
  h.native.session = { accessToken: token, expiresAt: "2030-01-01T00:00:00Z" };
  h.native.account = toStoredAccount(member());
}

describe("init", () => {
  it("reads the settings, follows the tray, looks up the region and restores the session, in order", async () => {
    h.native.settings.set("selected_node_index", "2");
    h.native.settings.set("tunnel_mode", "global");
    h.native.settings.set("media_pack_domains", []);
    h.native.settings.set("media_pack_ips", ["9.9.9.0/24", 3]);
    storedSession();
    await h.store.init();
    await settle();

    expect(h.native.called().slice(0, 9)).toEqual([
      "app_info",
      "app_startup",
      "settings_get",
      "settings_get",
      "settings_get",
      "settings_get",
      "account_read",
      "session_read",
      "account_save",
    ]);
    expect(h.bridge.calls.filter((call) => call.command === "settings_get").map((call) => call.args.key)).toEqual([
      "selected_node_index",
      "tunnel_mode",
      "media_pack_domains",
      "media_pack_ips",
    ]);
    expect(h.store.getSnapshot()).toMatchObject({
      ready: true,
      restoringSession: false,
      tunnelMode: "global",
      selectedNodeIndex: 2,
      cityHint: "上海",
      fetchingCityHint: false,
      account: { email: "ling@example.com" },
    });
    // The rules pack of the restore replaced what the settings held.
    expect(h.store.mediaDomains).toEqual(["video.example.cn"]);
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
  });

  it("adopts an empty media list and ignores one holding a number", async () => {
    h.native.settings.set("media_pack_domains", []);
    h.native.settings.set("media_pack_ips", ["9.9.9.0/24", 3]);
    await h.store.init();
    expect(h.store.mediaDomains).toEqual([]);
    expect(h.store.mediaIps).toEqual(["119.29.0.0/16", "203.107.1.0/24"]);
  });

  it("runs once; a second call starts no second timer", async () => {
    const timers = vi.spyOn(globalThis, "setInterval");
    await h.store.init();
    await h.store.init();
    expect(timers).toHaveBeenCalledTimes(1);
    expect(h.native.called().filter((name) => name === "app_info")).toHaveLength(1);
  });

  it("with app_startup failing: ready, signed out, smart mode, no tray listener, one diagnostic", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    h.native.fail("app_startup", "连接状态锁失效");
    h.native.settings.set("tunnel_mode", "global");
    storedSession();
    await h.store.init();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ ready: true, restoringSession: false, account: null, tunnelMode: "smart" });
    expect(error).toHaveBeenCalledWith("[velmora] 初始化失败", "连接状态锁失效");
    expect(h.backend.requests).toEqual([]);

    h.store.set({ phase: "connected" });
    h.bridge.emit("tray-disconnect", null);
    await settle();
    expect(h.native.called()).not.toContain("connection_disconnect");
  });

  it("a failed session read ends the start-up the same way, with the stored account shown", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    storedSession();
    h.native.fail("session_read", "无法解密登录凭据");
    await h.store.init();
    expect(h.store.getSnapshot()).toMatchObject({ ready: true, restoringSession: false });
    expect(h.store.accessToken).toBeNull();
  });
});

describe("restoreSession", () => {
  it("a stored account with non-text fields is shown, gives no membership, and the start-up and heartbeat go on", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    storedSession();
    const odd = { email: 7, uid: { id: 1 }, entitlementStatus: true, planCode: [], expiresAt: 2_000_000_000_000, trialUsedAt: {} };
    h.native.account = odd;
    h.backend.on("GET /v1/me", networkDown);
    visible();
    await h.store.init();
    await settle();
    expect(console.error).not.toHaveBeenCalled();
    expect(h.store.getSnapshot()).toMatchObject({ ready: true, restoringSession: false, account: odd, hasEntitlement: false });
    expect(h.store.accessToken).toBe("token-1");

    h.backend.on("GET /v1/me", ok({ user: member() }));
    await advance(20_000);
    expect(h.store.getSnapshot()).toMatchObject({ account: { email: "ling@example.com" }, hasEntitlement: true });
  });

  it.each([["a text"], [5], [[{ email: "ling@example.com" }]], [false]])(
    "a stored %j is no account: nothing is shown, and without a session it is cleared",
    async (stored) => {
      h.native.account = stored;
      const accounts: unknown[] = [];
      h.store.subscribe(() => accounts.push(h.store.getSnapshot().account));
      await h.store.restoreSession();
      expect(accounts.every((account) => account === null)).toBe(true);
      expect(h.native.account).toBeNull();
    },
  );

  it("a stored account without a stored session is dropped from memory and storage", async () => {
    h.native.account = toStoredAccount(member());
    const accounts: unknown[] = [];
    h.store.subscribe(() => accounts.push(h.store.getSnapshot().account?.email ?? null));
    await h.store.restoreSession();
    expect(accounts).toContain("ling@example.com");
    expect(h.store.getSnapshot()).toMatchObject({ account: null, restoringSession: false });
    expect(h.native.account).toBeNull();
    expect(h.backend.requests).toEqual([]);
  });

  it("with network: re-reads the account, registers the device, refreshes the rules and fetches the nodes", async () => {
    storedSession();
    h.backend.on("GET /v1/me", ok({ user: userProfile({ planCode: "velmora_desktop_yearly" }) }));
    await h.store.restoreSession();
    await settle();
    expect(h.backend.requests.map((request) => request.route)).toEqual([
      "GET /v1/me",
      "POST /v1/me/devices",
      "GET /v1/rules",
      "POST /v1/me/devices",
      "GET /v1/me/subscription",
    ]);
    expect(h.backend.requests.every((request) => request.route === "GET /v1/rules" || request.bearer === "token-1")).toBe(true);
    expect(h.native.account).toMatchObject({ planCode: "velmora_desktop_yearly" });
    expect(h.native.settings.get("device_device_id")).toBe("device-7");
    expect(h.native.subscription?.body).toBe(subscriptionText(3));
  });

  it("without network keeps the stored account and token; the heartbeat re-reads it later", async () => {
    storedSession();
    h.backend.on("GET /v1/me", networkDown);
    await h.store.restoreSession();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ account: { email: "ling@example.com" }, restoringSession: false, nodes: [] });
    expect(h.store.accessToken).toBe("token-1");
    expect(h.backend.requests.map((request) => request.route)).toEqual(["GET /v1/me"]);

    h.backend.on("GET /v1/me", ok({ user: userProfile({}, "new@example.com") }));
    h.store.set({ ready: true });
    await h.store.refreshAccountEntitlement();
    expect(h.store.getSnapshot().account?.email).toBe("new@example.com");
    expect(h.backend.count("POST /v1/me/devices")).toBe(0);
  });

  it.each([401, 403])("a refused session (%i) is cleared without a notice", async (status) => {
    storedSession();
    h.native.subscription = { body: "x", fetchedAtEpochMs: 1 };
    h.backend.on("GET /v1/me", refusal(status, "UNAUTHORIZED"));
    await h.store.restoreSession();
    expect(h.store.getSnapshot()).toMatchObject({ account: null, restoringSession: false, toast: null });
    expect(h.native).toMatchObject({ session: null, account: null, subscription: null });
  });
});

describe("account heartbeat", () => {
  async function started(user = member()): Promise<void> {
    storedSession();
    h.native.account = toStoredAccount(user);
    h.backend.on("GET /v1/me", ok({ user }));
    await h.store.init();
    await settle();
    h.backend.requests.length = 0;
  }

  const reads = () => h.backend.count("GET /v1/me");

  it("re-reads every 20 s while the page is visible, and sends nothing while hidden", async () => {
    await started();
    hidden();
    await advance(20_000);
    expect(reads()).toBe(0);
    visible();
    await advance(20_000);
    expect(reads()).toBe(1);
    await advance(20_000);
    expect(reads()).toBe(2);
  });

  it("signed out, ticks send nothing", async () => {
    await h.store.init();
    visible();
    await advance(60_000);
    expect(h.backend.requests.filter((request) => request.route !== "GET /v1/geo/city")).toEqual([]);
  });

  it("one re-read at a time", async () => {
    await started();
    const held = h.backend.hold("GET /v1/me");
    void h.store.refreshAccountEntitlement();
    await settle();
    await h.store.refreshAccountEntitlement();
    expect(reads()).toBe(1);
    held.resolve(ok({ user: member() }));
    await settle();
    await h.store.refreshAccountEntitlement();
    expect(reads()).toBe(2);
  });

  it("an expiry that passes without other change: membership lost once, account not saved again", async () => {
    const user = userProfile({ expiresAt: new Date(Date.now() + 30_000).toISOString() });
    await started(user);
    const saves = () => h.native.called().filter((name) => name === "account_save").length;
    const savedBefore = saves();
    visible();
    await advance(20_000);
    expect(h.store.getSnapshot()).toMatchObject({ hasEntitlement: true, toast: null });
    await advance(20_000);
    expect(h.store.getSnapshot()).toMatchObject({ hasEntitlement: false, toast: "会员权益已到期" });
    await advance(2_500);
    await advance(20_000);
    expect(h.store.getSnapshot().toast).toBeNull();
    expect(saves()).toBe(savedBefore);
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
  });

  it("gained membership: saved, noticed, and the nodes fetched", async () => {
    await started(nonMember());
    expect(h.store.getSnapshot().nodes).toEqual([]);
    h.backend.on("GET /v1/me", ok({ user: member() }));
    await h.store.refreshAccountEntitlement();
    expect(h.store.getSnapshot()).toMatchObject({ hasEntitlement: true, toast: "会员权益已到账" });
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
    expect(h.native.account).toMatchObject({ entitlementStatus: "active" });
  });

  it("a refused re-read clears the session and nodes, keeps the tunnel up, and notices", async () => {
    await started();
    await h.store.connect(0);
    h.backend.on("GET /v1/me", refusal(401, "UNAUTHORIZED"));
    await h.store.refreshAccountEntitlement();
    expect(h.store.getSnapshot()).toMatchObject({
      account: null,
      nodes: [],
      phase: "connected",
      toast: "登录已过期，请重新登录",
    });
    expect(h.native.tunnelUp).toBe(true);
    expect(h.native.session).toBeNull();
  });

  it.each<[string, Reply]>([
    ["no network", networkDown],
    ["a server failure", refusal(500, "INTERNAL")],
  ])("%s is ignored until the next tick", async (_, reply) => {
    await started();
    h.backend.on("GET /v1/me", reply);
    const before = h.store.getSnapshot();
    await h.store.refreshAccountEntitlement();
    expect(h.store.getSnapshot()).toBe(before);
    expect(h.store.entitlementHeartbeatBusy).toBe(false);
  });

  it.each<[string, Reply]>([
    ["an answer", ok({ user: nonMember() })],
    ["a refusal", refusal(401, "UNAUTHORIZED")],
  ])("%s for an earlier session is dropped", async (_, reply) => {
    await started();
    const held = h.backend.hold("GET /v1/me");
    void h.store.refreshAccountEntitlement();
    await settle();
    await h.store.applyVerifiedSession(verifiedSession("token-2", userProfile({}, "other@example.com")));
    held.resolve(reply);
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ account: { email: "other@example.com" }, hasEntitlement: true, toast: null });
    expect(h.store.accessToken).toBe("token-2");
    expect(h.native.session?.accessToken).toBe("token-2");
  });
});

describe("device registration", () => {
  it("a replacement client UUID is stored before the device id", async () => {
    signIn(h.store);
    h.backend.on("POST /v1/me/devices", ok({ deviceId: 77, clientUuidReset: "5b0e6a4c-1d2f-4e3a-8b9c-0a1b2c3d4e5f" }));
    await h.store.ensureDeviceRegistered();
    const body = h.backend.sent("POST /v1/me/devices")[0]?.json as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["appVersion", "clientUuid", "locale", "memoryMb", "model", "osVersion", "platform", "timezone"]);
    expect(h.native.called().slice(-3)).toEqual(["device_payload", "device_replace_uuid", "settings_set"]);
    expect(h.native.clientUuid).toBe("5b0e6a4c-1d2f-4e3a-8b9c-0a1b2c3d4e5f");
    expect(h.native.settings.get("device_device_id")).toBe(77);
  });

  it("without a device identity nothing is sent", async () => {
    signIn(h.store);
    h.native.clientUuid = null;
    await h.store.ensureDeviceRegistered();
    expect(h.backend.requests).toEqual([]);
  });

  it("an eviction signs out locally with its notice while the tunnel stays up", async () => {
    signIn(h.store);
    h.store.set({ nodes: parseSubscription(subscriptionText(2)) });
    await h.store.connect(0);
    h.backend.on("POST /v1/me/devices", refusal(409, "DEVICE_EVICTED"));
    await h.store.ensureDeviceRegistered();
    expect(h.store.getSnapshot()).toMatchObject({ account: null, nodes: [], phase: "connected", toast: "本设备已在其他设备登录被挤出" });
    expect(h.store.accessToken).toBeNull();
  });

  it("any other failure is only a console warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    signIn(h.store);
    h.backend.on("POST /v1/me/devices", refusal(500, "INTERNAL"));
    const before = h.store.getSnapshot();
    await h.store.ensureDeviceRegistered();
    expect(h.store.getSnapshot()).toBe(before);
    expect(warn.mock.calls[0]?.[0]).toBe("[velmora] 设备注册失败");
  });
});

describe("fetchSubscriptionIfNeeded", () => {
  it("returns at once while a fetch runs", async () => {
    signIn(h.store);
    const held = h.backend.hold("GET /v1/me/subscription");
    void h.store.fetchSubscriptionIfNeeded();
    await settle();
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.backend.count("GET /v1/me/subscription")).toBe(1);
    held.resolve(plainText(subscriptionText(1)));
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ fetchingSubscription: false });
  });

  it("without membership sends nothing and empties the nodes", async () => {
    signIn(h.store, nonMember());
    h.store.set({ nodes: parseSubscription(subscriptionText(2)) });
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.backend.requests).toEqual([]);
    expect(h.store.getSnapshot().nodes).toEqual([]);
  });

  it("a subscription without a usable node leaves the nodes and saves nothing", async () => {
    signIn(h.store);
    const nodes = parseSubscription(subscriptionText(2));
    h.store.set({ nodes });
    h.backend.on("GET /v1/me/subscription", plainText("trojan://elsewhere:443"));
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.store.getSnapshot().nodes).toBe(nodes);
    expect(h.native.subscription).toBeNull();
  });

  it("a selected index beyond the new list becomes 0; the text is saved as received", async () => {
    signIn(h.store);
    h.store.set({ selectedNodeIndex: 5 });
    const body = Buffer.from(subscriptionText(3)).toString("base64url");
    h.backend.on("GET /v1/me/subscription", plainText(body));
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.store.getSnapshot()).toMatchObject({ selectedNodeIndex: 0, fetchingSubscription: false });
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
    expect(h.native.subscription?.body).toBe(body);
  });

  it("registers the device first and fetches even when that fails", async () => {
    signIn(h.store);
    h.backend.on("POST /v1/me/devices", refusal(409, "DEVICE_EVICTED"));
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.backend.requests.map((request) => request.route)).toEqual(["POST /v1/me/devices", "GET /v1/me/subscription"]);
    expect(h.store.getSnapshot()).toMatchObject({ account: { email: "ling@example.com" }, toast: null });
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
  });

  it("ENTITLEMENT_REQUIRED without a waiting connect only empties the nodes", async () => {
    signIn(h.store);
    h.store.set({ nodes: parseSubscription(subscriptionText(2)) });
    h.backend.on("GET /v1/me/subscription", refusal(403, "ENTITLEMENT_REQUIRED"));
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.store.getSnapshot()).toMatchObject({ nodes: [], showPaywall: false, toast: null });
  });

  it("another failure without a waiting connect keeps the nodes and shows nothing", async () => {
    signIn(h.store);
    const nodes = parseSubscription(subscriptionText(2));
    h.store.set({ nodes });
    h.backend.on("GET /v1/me/subscription", networkDown);
    await h.store.fetchSubscriptionIfNeeded();
    expect(h.store.getSnapshot()).toMatchObject({ nodes, toast: null, fetchingSubscription: false });
  });

  it("an answer that arrives after the user signed out is dropped, with the connect that waited for it", async () => {
    signIn(h.store);
    const held = h.backend.hold("GET /v1/me/subscription");
    void h.store.attemptConnect();
    await settle();
    await h.store.logout();
    held.resolve(plainText(subscriptionText(2)));
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ nodes: [], fetchingSubscription: false, phase: "idle" });
    expect(h.native.subscription).toBeNull();
    expect(h.store.connectAfterSubscriptionFetch).toBe(false);

    await h.store.applyVerifiedSession(verifiedSession("token-2"));
    await settle();
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
    expect(h.native.called()).not.toContain("connection_connect");
  });
});

describe("applyVerifiedSession", () => {
  it("saves the session as received, closes the window and resets both sign-in states", async () => {
    h.store.set({ showLogin: true, qr: { phase: "pending", content: "x", email: null } });
    h.store.patchAuth({ email: "a@b.co", phase: "verifying" });
    const session = { ...verifiedSession("token-9"), expiresAt: "not a date" };
    await h.store.applyVerifiedSession(session);
    expect(h.native.session).toEqual({ accessToken: "token-9", expiresAt: "not a date" });
    expect(h.store.getSnapshot()).toMatchObject({
      showLogin: false,
      auth: { email: "", phase: "idle" },
      qr: { phase: "idle", content: null },
    });
    await settle();
    expect(h.store.getSnapshot().nodes).toHaveLength(3);
  });

  it("fails towards its caller when a step fails, keeping what was done", async () => {
    h.native.fail("account_save", "写入失败");
    await expect(h.store.applyVerifiedSession(verifiedSession())).rejects.toBe("写入失败");
    expect(h.store.accessToken).toBe("token-1");
    expect(h.store.getSnapshot().account?.email).toBe("ling@example.com");
  });
});

describe("logout and deleteAccount", () => {
  async function connectedMember(): Promise<void> {
    signIn(h.store);
    h.native.session = { accessToken: "token-1", expiresAt: "x" };
    h.store.set({ nodes: parseSubscription(subscriptionText(2)) });
    await h.store.connect(0);
  }

  it("logout without an account does nothing", async () => {
    await h.store.logout();
    expect(h.bridge.calls).toEqual([]);
  });

  it("logout disconnects, ends the server session, clears everything and notices, even when both requests fail", async () => {
    await connectedMember();
    h.backend.on("DELETE /v1/me/payment-sessions", networkDown).on("POST /v1/me/logout", refusal(500, "X"));
    await h.store.logout();
    expect(h.backend.requests.map((request) => request.route)).toEqual(["DELETE /v1/me/payment-sessions", "POST /v1/me/logout"]);
    expect(h.native.called().slice(-4)).toEqual(["connection_disconnect", "session_clear", "account_clear", "subscription_clear"]);
    expect(h.store.getSnapshot()).toMatchObject({ phase: "idle", account: null, nodes: [], toast: "已退出登录" });
    expect(h.native.session).toBeNull();
  });

  it.each<[string, Reply, string]>([
    ["SUBSCRIPTION_ACTIVE", refusal(409, "SUBSCRIPTION_ACTIVE"), "当前订阅仍有效，请在到期后再注销账号"],
    ["another refusal", refusal(500, "INTERNAL"), "账号注销失败，请稍后重试"],
    ["no network", networkDown, "账号注销失败，请稍后重试"],
  ])("a deletion refused with %s leaves account, session and tunnel alone", async (_, reply, text) => {
    await connectedMember();
    h.backend.on("DELETE /v1/me", reply);
    await h.store.deleteAccount();
    expect(h.store.getSnapshot()).toMatchObject({ account: { email: "ling@example.com" }, phase: "connected", toast: text });
    expect(h.store.accessToken).toBe("token-1");
    expect(h.native.tunnelUp).toBe(true);
  });

  it("a deletion sends its confirmation, then disconnects and clears", async () => {
    await connectedMember();
    h.backend.on("DELETE /v1/me", ok({}));
    await h.store.deleteAccount();
    expect(h.backend.sent("DELETE /v1/me")[0]?.json).toEqual({ confirmation: "DELETE_ACCOUNT" });
    expect(h.store.getSnapshot()).toMatchObject({ account: null, phase: "idle", toast: "账号已注销" });
    expect(h.native.tunnelUp).toBe(false);
  });
});

describe("refreshRulesPack and refreshCityHint", () => {
  it("a pack without domains changes neither the lists nor the settings", async () => {
    h.backend.on("GET /v1/rules", ok({ version: 9, media: { domains: ["  "], ips: ["1.1.1.0/24"] } }));
    await h.store.refreshRulesPack();
    expect(h.store.mediaDomains).toEqual(defaultMediaDomains);
    expect(h.native.called()).toEqual([]);
  });

  it("a pack replaces the lists and writes version, domains and ips in order", async () => {
    await h.store.refreshRulesPack();
    expect(h.bridge.calls.filter((call) => call.command === "settings_set").map((call) => call.args)).toEqual([
      { key: "media_pack_version", value: 5 },
      { key: "media_pack_domains", value: ["video.example.cn"] },
      { key: "media_pack_ips", value: ["1.2.3.0/24"] },
    ]);
    expect(h.store.mediaIps).toEqual(["1.2.3.0/24"]);
  });

  it("one region lookup at a time; a failed one gives no hint", async () => {
    h.store.set({ cityHint: "北京" });
    const held = h.backend.hold("GET /v1/geo/city");
    void h.store.refreshCityHint();
    await settle();
    expect(h.store.getSnapshot().fetchingCityHint).toBe(true);
    await h.store.refreshCityHint();
    expect(h.backend.count("GET /v1/geo/city")).toBe(1);
    held.resolve(networkDown);
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ cityHint: null, fetchingCityHint: false });
  });
});

it("an account whose expiry is already past when read from storage is shown without membership", async () => {
  h.native.account = toStoredAccount(userProfile({ expiresAt: past }));
  h.native.session = { accessToken: "t", expiresAt: "x" };
  h.backend.on("GET /v1/me", networkDown);
  await h.store.restoreSession();
  expect(h.store.getSnapshot()).toMatchObject({ account: { expiresAt: past }, hasEntitlement: false });
});
