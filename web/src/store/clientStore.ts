import { cancelDesktopAttempt, cancelQrSession } from "../api/endpoints";
import type { DesktopAttempt, PaymentCheckout, QrSession } from "../api/types";
import type { SubscriptionNode } from "../subscription/parseSubscription";
import { defaultMediaDomains, defaultMediaIps } from "../tunnel/mediaDefaults";
import type { TunnelMode } from "../tunnel/tunnelModes";
import { createIpcFacade, type IpcFacade } from "./ipcFacade";
import { isEntitled } from "./membership";
import type { StoredAccount } from "./storedAccount";

export type AuthPhase = "idle" | "sendingCode" | "codeSent" | "verifying" | "openingBrowser" | "waitingBrowser" | "exchanging";

export interface AuthState {
  email: string;
  code: string;
  phase: AuthPhase;
  errorText: string | null;
}

export type QrPhase = "idle" | "loading" | "pending" | "succeeded" | "error";

export interface QrState {
  phase: QrPhase;
  content: string | null;
  email: string | null;
}

export type TunnelPhase = "idle" | "connecting" | "connected" | "disconnecting" | "failed";

export interface ClientState {
  ready: boolean;
  auth: AuthState;
  qr: QrState;
  account: StoredAccount | null;
  hasEntitlement: boolean;
  restoringSession: boolean;
  showLogin: boolean;
  showPaywall: boolean;
  toast: string | null;
  nodes: SubscriptionNode[];
  selectedNodeIndex: number;
  fetchingSubscription: boolean;
  paymentCheckout: PaymentCheckout | null;
  cityHint: string | null;
  fetchingCityHint: boolean;
  phase: TunnelPhase;
  tunnelMode: TunnelMode;
  connectedAt: number | null;
}

export function initialAuthState(): AuthState {
  return { email: "", code: "", phase: "idle", errorText: null };
}

export function initialQrState(): QrState {
  return { phase: "idle", content: null, email: null };
}

export function initialClientState(): ClientState {
  return {
    ready: false,
    auth: initialAuthState(),
    qr: initialQrState(),
    account: null,
    hasEntitlement: false,
    restoringSession: true,
    showLogin: false,
    showPaywall: false,
    toast: null,
    nodes: [],
    selectedNodeIndex: 0,
    fetchingSubscription: false,
    paymentCheckout: null,
    cityHint: null,
    fetchingCityHint: false,
    phase: "idle",
    tunnelMode: "smart",
    connectedAt: null,
  };
}

const toastMs = 2_500;

/**
 * The page's one observable state object. Screens render from `getSnapshot()` and call operations;
 * only the store talks to the native side (through `ipc`) and to the back-end.
 *
 * The fields below the state are the store's working memory: never observed, and written only by the
 * store's own operations. Operations of other concerns (sign-in, payment, connection, start-up) are
 * written as functions of the store in their own modules and reach these fields directly.
 */
export class ClientStore {
  private state: ClientState = initialClientState();
  readonly ipc: IpcFacade;

  listeners = new Set<() => void>();
  initialized = false;
  accessToken: string | null = null;
  toastTimer: ReturnType<typeof setTimeout> | null = null;
  connectAfterSubscriptionFetch = false;
  mediaDomains: string[] = [...defaultMediaDomains];
  mediaIps: string[] = [...defaultMediaIps];
  desktopAuthAttempt: DesktopAttempt | null = null;
  desktopAuthAbort: AbortController | null = null;
  qrSession: QrSession | null = null;
  qrPollSecret: string | null = null;
  qrAbort: AbortController | null = null;
  paymentAbort: AbortController | null = null;
  entitlementTimer: ReturnType<typeof setInterval> | null = null;
  entitlementHeartbeatBusy = false;

  constructor(ipc: IpcFacade = createIpcFacade()) {
    this.ipc = ipc;
  }

  /** Adds a listener; answers the function that removes it. Bound, for the store hook. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** The current state object; a snapshot once handed out never changes. Bound, for the store hook. */
  readonly getSnapshot = (): ClientState => this.state;

  /**
   * Replaces the state with a shallow merge of the patch and notifies every listener at once, in
   * subscription order, even when nothing changed.
   */
  set(patch: Partial<ClientState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  setAccount(account: StoredAccount | null): void {
    this.set({
      account,
      hasEntitlement: account !== null && isEntitled(account.entitlementStatus, account.expiresAt),
    });
  }

  patchAuth(fields: Partial<AuthState>): void {
    this.set({ auth: { ...this.state.auth, ...fields } });
  }

  resetAuth(): void {
    this.set({ auth: initialAuthState() });
  }

  /** Closing the sign-in window abandons the browser and QR sign-ins and forgets what was typed. */
  setShowLogin(show: boolean): void {
    if (!show) {
      void this.cancelSocialLogin();
      void this.stopQrLogin();
      this.resetAuth();
    }
    this.set({ showLogin: show });
  }

  setShowPaywall(show: boolean): void {
    this.set({ showPaywall: show });
  }

  /** Shows a notice for 2.5 s; a newer notice replaces it at once and gets its own full time. */
  showToast(text: string): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.set({ toast: text });
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      this.set({ toast: null });
    }, toastMs);
  }

  /** Abandons the running browser sign-in and withdraws its attempt from the back-end. */
  async cancelSocialLogin(): Promise<void> {
    this.desktopAuthAbort?.abort();
    this.desktopAuthAbort = null;
    const attempt = this.desktopAuthAttempt;
    this.desktopAuthAttempt = null;
    if (attempt) await cancelDesktopAttempt(attempt).catch(() => undefined);
  }

  /** Ends the QR loop, withdraws its session from the back-end and empties the QR sub-state. */
  async stopQrLogin(): Promise<void> {
    const pollSecret = this.qrPollSecret;
    this.qrPollSecret = null;
    this.qrSession = null;
    this.qrAbort?.abort();
    this.qrAbort = null;
    if (pollSecret !== null) await cancelQrSession(pollSecret).catch(() => undefined);
    this.set({ qr: initialQrState() });
  }
}
