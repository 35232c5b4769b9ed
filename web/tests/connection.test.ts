import { describe, expect, it, vi } from "vitest";
import { controlPlaneHost } from "../src/config/constants";
import type { TunnelPhase } from "../src/store/clientStore";
import { parseSubscription, type SubscriptionNode } from "../src/subscription/parseSubscription";
import { defaultMediaIps } from "../src/tunnel/mediaDefaults";
import { buildTunnelConfig } from "../src/tunnel/tunnelConfig";
import { refusal } from "./support/fakeBackend";
import {
  advance,
  nonMember,
  settle,
  signIn,
  subscriptionText,
  type Harness,
  useHarness,
} from "./support/storeHarness";

const h = useHarness();

function withNodes(count = 3, selected = 0): void {
  signIn(h.store);
  h.store.set({ nodes: parseSubscription(subscriptionText(count)), selectedNodeIndex: selected });
}

function phases(): TunnelPhase[] {
  const seen: TunnelPhase[] = [];
  let last = h.store.getSnapshot().phase;
  h.store.subscribe(() => {
    const { phase } = h.store.getSnapshot();
    if (phase !== last) seen.push(phase);
    last = phase;
  });
  return seen;
}

describe("toggleConnection", () => {
  it("connects with the selected node, building the configuration before the phase changes", async () => {
    withNodes(3, 1);
    h.store.mediaDomains = ["only.example"];
    const seen = phases();
    const connecting = h.native.hold("connection_connect");

    const click = h.store.toggleConnection();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "connecting", connectedAt: null });

    await advance(1_234);
    connecting.resolve();
    await click;
    expect(h.store.getSnapshot()).toMatchObject({ phase: "connected", connectedAt: Date.now() });
    expect(seen).toEqual(["connecting", "connected"]);

    expect(h.native.configs).toEqual([
      buildTunnelConfig({
        node: h.store.getSnapshot().nodes[1] as SubscriptionNode,
        socksPort: 10800,
        mode: "smart",
        mediaDomains: ["only.example"],
        mediaIps: [...defaultMediaIps],
        controlPlaneHost,
        httpInboundPort: 10802,
      }),
    ]);
    expect(h.native.configs[0]).toContain("node1.example.net");
  });

  it.each<[string, () => void, Partial<ReturnType<Harness["store"]["getSnapshot"]>>]>([
    ["without an account it only opens the sign-in window", () => undefined, { showLogin: true, showPaywall: false }],
    ["without membership it only asks for membership", () => signIn(h.store, nonMember()), { showLogin: false, showPaywall: true }],
  ])("%s", async (_, arrange, expected) => {
    arrange();
    await h.store.toggleConnection();
    expect(h.store.getSnapshot()).toMatchObject({ ...expected, phase: "idle" });
    expect(h.native.called()).not.toContain("connection_connect");
    expect(h.backend.requests).toEqual([]);
  });

  it("in failed it connects again through the checks, without disconnecting first", async () => {
    withNodes();
    h.native.fail("connection_connect", "等待本地端口超时\nxray: failed to listen");
    await h.store.toggleConnection();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "failed", connectedAt: null, toast: null });

    h.native.fail("connection_connect", null);
    await h.store.toggleConnection();
    expect(h.store.getSnapshot().phase).toBe("connected");
    expect(h.native.called().filter((name) => name.startsWith("connection_"))).toEqual([
      "connection_connect",
      "connection_connect",
    ]);
  });

  it("when connected it disconnects, keeping connectedAt until idle", async () => {
    withNodes();
    await h.store.toggleConnection();
    const connectedAt = h.store.getSnapshot().connectedAt;
    const disconnecting = h.native.hold("connection_disconnect");
    const click = h.store.toggleConnection();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "disconnecting", connectedAt });
    disconnecting.resolve();
    await click;
    expect(h.store.getSnapshot()).toMatchObject({ phase: "idle", connectedAt: null });
    expect(h.native.tunnelUp).toBe(false);
  });

  it("without nodes fetches the subscription and connects when nodes arrive; a second click changes nothing", async () => {
    signIn(h.store);
    h.store.set({ selectedNodeIndex: 2 });
    const fetching = h.backend.hold("GET /v1/me/subscription");
    void h.store.toggleConnection();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ fetchingSubscription: true, phase: "idle" });

    await h.store.toggleConnection();
    expect(h.backend.count("GET /v1/me/subscription")).toBe(1);

    fetching.resolve({ status: 200, body: subscriptionText(2) });
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "connected", selectedNodeIndex: 0, fetchingSubscription: false });
    expect(h.native.configs[0]).toContain("node0.example.net");
    expect(h.store.connectAfterSubscriptionFetch).toBe(false);
  });
});

describe("connect", () => {
  it.each([-1, 3, 1.5])("with index %s shows \"请先选择线路\" and leaves the phase", async (index) => {
    withNodes(3);
    h.store.set({ phase: "failed" });
    await h.store.connect(index);
    expect(h.store.getSnapshot()).toMatchObject({ phase: "failed", toast: "请先选择线路" });
    expect(h.native.called()).not.toContain("connection_connect");
  });

  it("fails at once for a node whose port no server listens on, without starting the sidecar", async () => {
    signIn(h.store);
    h.store.set({ nodes: parseSubscription(`vless://id-1@node.example:${"9".repeat(400)}#n`) });
    const seen = phases();
    await h.store.toggleConnection();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "failed", connectedAt: null, toast: null });
    expect(seen).toEqual(["failed"]);
    expect(h.native.called()).not.toContain("connection_connect");
  });
});

describe("disconnect", () => {
  it("does nothing in idle", async () => {
    await h.store.disconnect();
    expect(h.native.called()).toEqual([]);
  });

  it("ends in idle when the native disconnect fails, with only a console warning", async () => {
    withNodes();
    await h.store.connect(0);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    h.native.fail("connection_disconnect", "连接状态锁失效");
    await h.store.disconnect();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "idle", connectedAt: null, toast: null });
    expect(warn).toHaveBeenCalledWith("[velmora] 断开失败", "连接状态锁失效");
  });
});

describe("interleavings", () => {
  it("a click while connecting disconnects at once; the later answer decides the end", async () => {
    withNodes();
    const seen = phases();
    const connecting = h.native.hold("connection_connect");
    const disconnecting = h.native.hold("connection_disconnect");
    void h.store.toggleConnection();
    await settle();
    void h.store.toggleConnection();
    await settle();
    expect(h.store.getSnapshot().phase).toBe("disconnecting");

    connecting.resolve();
    await settle();
    expect(h.store.getSnapshot().phase).toBe("connected");
    disconnecting.resolve();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ phase: "idle", connectedAt: null });
    expect(seen).toEqual(["connecting", "disconnecting", "connected", "idle"]);
  });

  it("a second click while disconnecting disconnects once more; both end in idle", async () => {
    withNodes();
    await h.store.connect(0);
    const first = h.native.hold("connection_disconnect");
    void h.store.toggleConnection();
    await settle();
    const second = h.store.toggleConnection();
    await second;
    expect(h.store.getSnapshot().phase).toBe("idle");
    first.resolve();
    await settle();
    expect(h.store.getSnapshot().phase).toBe("idle");
    expect(h.native.called().filter((name) => name === "connection_disconnect")).toHaveLength(2);
  });

  it("a mode change while connecting is stored and shown but restarts nothing", async () => {
    withNodes();
    const connecting = h.native.hold("connection_connect");
    void h.store.connect(0);
    await settle();
    await h.store.selectMode("global");
    expect(h.store.getSnapshot()).toMatchObject({ tunnelMode: "global", phase: "connecting" });
    expect(h.native.settings.get("tunnel_mode")).toBe("global");
    connecting.resolve();
    await settle();
    expect(h.native.configs).toHaveLength(1);
    expect(h.native.called().filter((name) => name === "connection_disconnect")).toEqual([]);
  });
});

describe("selectMode and selectNode", () => {
  it("selectMode with the current mode writes nothing", async () => {
    await h.store.selectMode("smart");
    expect(h.native.called()).toEqual([]);
  });

  it("selectMode while connected stores the mode, then disconnects and connects with the selected node", async () => {
    withNodes(3, 2);
    await h.store.connect(2);
    const seen = phases();
    await h.store.selectMode("global");
    expect(h.native.called().slice(-3)).toEqual(["settings_set", "connection_disconnect", "connection_connect"]);
    expect(seen).toEqual(["disconnecting", "idle", "connecting", "connected"]);
    expect(h.native.configs[1]).toContain("node2.example.net");
    expect(JSON.parse(h.native.configs[1] as string).dns.servers).toEqual([{ address: "223.5.5.5" }]);
  });

  it.each([-1, 3])("selectNode(%i) outside the nodes does nothing", async (index) => {
    withNodes(3, 1);
    await h.store.selectNode(index);
    expect(h.store.getSnapshot().selectedNodeIndex).toBe(1);
    expect(h.native.called()).toEqual([]);
  });

  it("selectNode stores the index, and while connected reconnects even to the same node", async () => {
    withNodes(3, 1);
    await h.store.selectNode(2);
    expect(h.native.settings.get("selected_node_index")).toBe(2);
    expect(h.native.called()).toEqual(["settings_set"]);

    await h.store.connect(2);
    await h.store.selectNode(2);
    expect(h.native.called().slice(-3)).toEqual(["settings_set", "connection_disconnect", "connection_connect"]);
    expect(h.store.getSnapshot().phase).toBe("connected");
  });
});

describe("queued connect through the subscription fetch", () => {
  it.each<[string, () => void, Record<string, unknown>]>([
    ["no usable node", () => h.backend.on("GET /v1/me/subscription", { status: 200, body: "# nothing here" }), { toast: "订阅无可用线路", showPaywall: false }],
    ["membership refused", () => h.backend.on("GET /v1/me/subscription", refusal(403, "ENTITLEMENT_REQUIRED")), { toast: null, showPaywall: true }],
    ["a failed fetch", () => h.backend.on("GET /v1/me/subscription", refusal(502, "HTTP_502")), { toast: "订阅拉取失败，请稍后重试", showPaywall: false }],
  ])("%s clears the queued connect and reports it", async (_, arrange, expected) => {
    signIn(h.store);
    arrange();
    await h.store.toggleConnection();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ ...expected, phase: "idle", fetchingSubscription: false });
    expect(h.store.connectAfterSubscriptionFetch).toBe(false);
  });

  it("without a token no fetch starts and the connect stays queued for the next fetch", async () => {
    signIn(h.store);
    h.store.accessToken = null;
    await h.store.toggleConnection();
    expect(h.backend.requests).toEqual([]);
    expect(h.store.connectAfterSubscriptionFetch).toBe(true);

    h.store.accessToken = "token-2";
    await h.store.fetchSubscriptionIfNeeded();
    await settle();
    expect(h.store.getSnapshot().phase).toBe("connected");
  });
});

describe("tray disconnect", () => {
  it.each<[TunnelPhase, string[]]>([
    ["idle", []],
    ["failed", ["connection_disconnect"]],
    ["connected", ["connection_disconnect"]],
  ])("in %s", async (phase, commands) => {
    await h.store.init();
    await settle();
    const before = h.native.called().length;
    h.store.set({ phase });
    h.bridge.emit("tray-disconnect", null);
    await settle();
    expect(h.native.called().slice(before)).toEqual(commands);
    expect(h.store.getSnapshot().phase).toBe("idle");
  });
});
