import { controlPlaneHost, httpInboundPort, socksPort } from "../config/constants";
import { buildTunnelConfig } from "../tunnel/tunnelConfig";
import type { TunnelMode } from "../tunnel/tunnelModes";
import type { ClientStore } from "./clientStore";
import { settingsKeys } from "./settings";

/** The connect control: connects from "idle" or "failed", disconnects in every other phase. */
export async function toggleConnection(store: ClientStore): Promise<void> {
  const { phase } = store.getSnapshot();
  if (phase === "idle" || phase === "failed") await store.attemptConnect();
  else await store.disconnect();
}

/** Connects when a signed-in member has nodes; otherwise signs in, shows the plans or fetches nodes first. */
export async function attemptConnect(store: ClientStore): Promise<void> {
  const state = store.getSnapshot();
  if (state.account === null) {
    store.set({ showLogin: true });
    return;
  }
  if (!state.hasEntitlement) {
    store.set({ showPaywall: true });
    return;
  }
  if (state.nodes.length > 0) {
    await store.connect(state.selectedNodeIndex);
    return;
  }
  store.connectAfterSubscriptionFetch = true;
  await store.fetchSubscriptionIfNeeded();
}

/**
 * Brings the tunnel up with the node at `index`. Checks no phase: the queued connect after a fetch and
 * the reconnect after a mode or node change call it directly.
 */
export async function connect(store: ClientStore, index: number): Promise<void> {
  const state = store.getSnapshot();
  const node = Number.isInteger(index) && index >= 0 ? state.nodes[index] : undefined;
  if (!node) {
    store.showToast("请先选择线路");
    return;
  }
  const configJson = buildTunnelConfig({
    node,
    socksPort,
    mode: state.tunnelMode,
    mediaDomains: store.mediaDomains,
    mediaIps: store.mediaIps,
    controlPlaneHost,
    httpInboundPort,
  });
  if (configJson === null) {
    // A node no engine can reach fails at once, as the sidecar would have failed it after the port wait.
    store.set({ phase: "failed", connectedAt: null });
    return;
  }
  store.set({ phase: "connecting", connectedAt: null });
  try {
    await store.ipc.connect(configJson);
    store.set({ phase: "connected", connectedAt: Date.now() });
  } catch {
    // The connection page shows its own words for "failed"; the native text is not the user's business.
    store.set({ phase: "failed", connectedAt: null });
  }
}

export async function disconnect(store: ClientStore): Promise<void> {
  if (store.getSnapshot().phase === "idle") return;
  store.set({ phase: "disconnecting" });
  try {
    await store.ipc.disconnect();
  } catch (failure) {
    console.warn("[velmora] 断开失败", failure);
  }
  store.set({ phase: "idle", connectedAt: null });
}

export async function selectMode(store: ClientStore, mode: TunnelMode): Promise<void> {
  if (mode === store.getSnapshot().tunnelMode) return;
  store.set({ tunnelMode: mode });
  await store.ipc.settingsSet(settingsKeys.tunnelMode, mode);
  await reconnectWhenConnected(store, () => store.getSnapshot().selectedNodeIndex);
}

/** Chooses the node to connect; choosing the selected node again still reconnects a running tunnel. */
export async function selectNode(store: ClientStore, index: number): Promise<void> {
  if (!Number.isInteger(index) || index < 0 || index >= store.getSnapshot().nodes.length) return;
  store.set({ selectedNodeIndex: index });
  await store.ipc.settingsSet(settingsKeys.selectedNodeIndex, index);
  await reconnectWhenConnected(store, () => index);
}

async function reconnectWhenConnected(store: ClientStore, nodeIndex: () => number): Promise<void> {
  if (store.getSnapshot().phase !== "connected") return;
  await store.disconnect();
  await store.connect(nodeIndex());
}
