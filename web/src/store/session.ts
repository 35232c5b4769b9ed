import { isApiError } from "../api/apiError";
import {
  deleteMe,
  deletePaymentSessions,
  fetchCityHint,
  fetchMe,
  fetchRulesPack,
  fetchSubscription,
  logoutSession,
  registerDevice,
} from "../api/endpoints";
import type { VerifiedSession } from "../api/types";
import { listen } from "../native/ipc";
import { parseSubscription } from "../subscription/parseSubscription";
import type { ClientStore } from "./clientStore";
import { isEntitled } from "./membership";
import { isPageVisible } from "./pageVisibility";
import {
  readMediaListSetting,
  readSelectedNodeIndexSetting,
  readTunnelModeSetting,
  settingsKeys,
} from "./settings";
import { initialAuthState, initialQrState } from "./state";
import { isAccountRecord, sameAccount, toStoredAccount } from "./storedAccount";

export const heartbeatPeriodMs = 20_000;

const ignore = () => undefined;

function sessionRefused(failure: unknown): boolean {
  return isApiError(failure) && (failure.statusCode === 401 || failure.statusCode === 403);
}

/**
 * The page's start-up: heartbeat, build facts, orphan check, settings, the tray's disconnect, the
 * region and the stored session. A failing step skips the rest; the page then shows a signed-out user.
 */
export async function init(store: ClientStore): Promise<void> {
  if (store.initialized) return;
  store.initialized = true;
  store.entitlementTimer = setInterval(() => {
    if (isPageVisible()) void store.refreshAccountEntitlement();
  }, heartbeatPeriodMs);
  try {
    await store.ipc.appInfo();
    store.set({ ready: true });
    await store.ipc.appStartup();
    const selectedNodeIndex = await store.ipc.settingsGet(settingsKeys.selectedNodeIndex);
    const tunnelMode = await store.ipc.settingsGet(settingsKeys.tunnelMode);
    const mediaDomains = readMediaListSetting(await store.ipc.settingsGet(settingsKeys.mediaPackDomains));
    const mediaIps = readMediaListSetting(await store.ipc.settingsGet(settingsKeys.mediaPackIps));
    if (mediaDomains) store.mediaDomains = mediaDomains;
    if (mediaIps) store.mediaIps = mediaIps;
    store.set({
      tunnelMode: readTunnelModeSetting(tunnelMode),
      selectedNodeIndex: readSelectedNodeIndexSetting(selectedNodeIndex),
    });
    await listen("tray-disconnect", () => {
      void store.disconnect();
    });
    void store.refreshCityHint();
    await store.restoreSession();
  } catch (failure) {
    console.error("[velmora] 初始化失败", failure);
    store.set({ ready: true, restoringSession: false });
  }
}

/**
 * Re-reads the account and notices a gained or lost membership or a refused session. An answer that
 * comes back after the session changed belongs to the earlier session and is dropped.
 */
export async function refreshAccountEntitlement(store: ClientStore): Promise<void> {
  const state = store.getSnapshot();
  const token = store.accessToken;
  if (store.entitlementHeartbeatBusy || !state.ready || state.account === null || !token) return;
  const before = state.hasEntitlement;
  store.entitlementHeartbeatBusy = true;
  try {
    const fresh = toStoredAccount(await fetchMe(token));
    const current = store.getSnapshot().account;
    if (store.accessToken !== token || current === null) return;
    const now = isEntitled(fresh.entitlementStatus, fresh.expiresAt);
    if (!sameAccount(current, fresh)) {
      store.setAccount(fresh);
      await store.ipc.accountSave(fresh);
    } else if (now !== before) {
      store.setAccount(fresh);
    }
    if (now === before) return;
    if (now) {
      store.showToast("会员权益已到账");
      await store.fetchSubscriptionIfNeeded();
    } else {
      store.showToast("会员权益已到期");
    }
  } catch (failure) {
    if (sessionRefused(failure) && store.accessToken === token) {
      await store.clearLocalSession();
      store.showToast("登录已过期，请重新登录");
    }
  } finally {
    store.entitlementHeartbeatBusy = false;
  }
}

/**
 * Shows the stored account at once, then checks the stored session with the back-end. Only a refusal
 * (401 or 403) signs the user out; without network the stored data stays in use.
 */
export async function restoreSession(store: ClientStore): Promise<void> {
  const stored = await store.ipc.accountRead();
  const hadAccount = stored !== null && stored !== undefined;
  if (isAccountRecord(stored)) store.setAccount(stored);
  const session = await store.ipc.sessionRead();
  if (!session) {
    store.set({ restoringSession: false });
    if (hadAccount) {
      store.setAccount(null);
      await store.ipc.accountClear();
    }
    return;
  }
  store.accessToken = session.accessToken;
  try {
    const account = toStoredAccount(await fetchMe(session.accessToken));
    store.setAccount(account);
    await store.ipc.accountSave(account);
    await store.ensureDeviceRegistered();
    await store.refreshRulesPack();
    void store.fetchSubscriptionIfNeeded();
  } catch (failure) {
    if (sessionRefused(failure)) await store.clearLocalSession();
  } finally {
    store.set({ restoringSession: false });
  }
}

/** Completes a sign-in with the back-end's answer; fails when one of its steps fails. */
export async function applyVerifiedSession(store: ClientStore, session: VerifiedSession): Promise<void> {
  store.accessToken = session.accessToken;
  await store.ipc.sessionSave({ accessToken: session.accessToken, expiresAt: session.expiresAt });
  const account = toStoredAccount(session.user);
  store.setAccount(account);
  await store.ipc.accountSave(account);
  store.set({ auth: initialAuthState(), qr: initialQrState(), showLogin: false });
  await store.ensureDeviceRegistered();
  await store.refreshRulesPack();
  void store.fetchSubscriptionIfNeeded();
}

export async function logout(store: ClientStore): Promise<void> {
  if (store.getSnapshot().account === null) return;
  const token = store.accessToken;
  await store.disconnect();
  if (token) {
    await deletePaymentSessions(token).catch(ignore);
    await logoutSession(token).catch(ignore);
  }
  await store.clearLocalSession();
  store.showToast("已退出登录");
}

export async function deleteAccount(store: ClientStore): Promise<void> {
  const token = store.accessToken;
  if (!token || store.getSnapshot().account === null) return;
  try {
    await deleteMe(token);
  } catch (failure) {
    store.showToast(
      isApiError(failure) && failure.code === "SUBSCRIPTION_ACTIVE"
        ? "当前订阅仍有效，请在到期后再注销账号"
        : "账号注销失败，请稍后重试",
    );
    return;
  }
  await store.disconnect();
  await store.clearLocalSession();
  store.showToast("账号已注销");
}

/**
 * Forgets the session here and on disk. A running tunnel stays up: sign-out and deletion disconnect
 * first themselves, while an expired or evicted session leaves the user's traffic alone.
 */
export async function clearLocalSession(store: ClientStore): Promise<void> {
  store.paymentAbort?.abort();
  store.paymentAbort = null;
  store.accessToken = null;
  store.setAccount(null);
  store.set({ nodes: [], selectedNodeIndex: 0, paymentCheckout: null });
  await store.ipc.sessionClear();
  await store.ipc.accountClear();
  await store.ipc.subscriptionClear();
}

export async function ensureDeviceRegistered(store: ClientStore): Promise<void> {
  const token = store.accessToken;
  if (!token) return;
  try {
    const payload = await store.ipc.devicePayload(false);
    if (payload === null) return;
    const registration = await registerDevice(token, payload);
    const replacement = registration.clientUuidReset;
    if (typeof replacement === "string" && replacement !== "") await store.ipc.deviceReplaceUuid(replacement);
    await store.ipc.settingsSet(settingsKeys.deviceId, registration.deviceId);
  } catch (failure) {
    if (isApiError(failure) && failure.code === "DEVICE_EVICTED") {
      await store.clearLocalSession();
      store.showToast("本设备已在其他设备登录被挤出");
    } else {
      console.warn("[velmora] 设备注册失败", failure);
    }
  }
}

/**
 * Fetches the subscription into the node list and serves a connect that waits for it
 * (`connectAfterSubscriptionFetch`). One fetch at a time; an answer that comes back after the session
 * changed belongs to another user and is dropped, together with a connect queued before the change.
 */
export async function fetchSubscriptionIfNeeded(store: ClientStore): Promise<void> {
  const state = store.getSnapshot();
  if (state.fetchingSubscription) return;
  const token = store.accessToken;
  if (!token) return;
  if (!state.hasEntitlement) {
    store.set({ nodes: [] });
    return;
  }
  store.set({ fetchingSubscription: true });
  try {
    const payload = await store.ipc.devicePayload(false).catch(() => null);
    if (payload !== null) await registerDevice(token, payload).catch(ignore);
    try {
      const text = await fetchSubscription(token);
      if (sessionChanged(store, token)) return;
      const nodes = parseSubscription(text);
      if (nodes.length === 0) {
        if (takeQueuedConnect(store)) store.showToast("订阅无可用线路");
        return;
      }
      const { selectedNodeIndex } = store.getSnapshot();
      const index = selectedNodeIndex < nodes.length ? selectedNodeIndex : 0;
      store.set({ nodes, selectedNodeIndex: index });
      await store.ipc.subscriptionSave(text);
      if (takeQueuedConnect(store)) void store.connect(index);
    } catch (failure) {
      if (sessionChanged(store, token)) return;
      if (isApiError(failure) && failure.code === "ENTITLEMENT_REQUIRED") {
        store.set({ nodes: [] });
        if (takeQueuedConnect(store)) store.set({ showPaywall: true });
      } else if (takeQueuedConnect(store)) {
        store.showToast("订阅拉取失败，请稍后重试");
      }
    }
  } finally {
    store.set({ fetchingSubscription: false });
  }
}

function sessionChanged(store: ClientStore, token: string): boolean {
  if (store.accessToken === token) return false;
  takeQueuedConnect(store);
  return true;
}

/** Answers whether a connect waits for this fetch, and clears the wait. */
function takeQueuedConnect(store: ClientStore): boolean {
  const queued = store.connectAfterSubscriptionFetch;
  store.connectAfterSubscriptionFetch = false;
  return queued;
}

/** Adopts the back-end's media rules for the next connect; without a usable pack nothing changes. */
export async function refreshRulesPack(store: ClientStore): Promise<void> {
  const pack = await fetchRulesPack();
  if (!pack) return;
  store.mediaDomains = pack.mediaDomains;
  store.mediaIps = pack.mediaIps;
  await store.ipc.settingsSet(settingsKeys.mediaPackVersion, pack.version ?? null);
  await store.ipc.settingsSet(settingsKeys.mediaPackDomains, pack.mediaDomains);
  await store.ipc.settingsSet(settingsKeys.mediaPackIps, pack.mediaIps);
}

export async function refreshCityHint(store: ClientStore): Promise<void> {
  if (store.getSnapshot().fetchingCityHint) return;
  store.set({ fetchingCityHint: true });
  const cityHint = await fetchCityHint();
  store.set({ cityHint, fetchingCityHint: false });
}
