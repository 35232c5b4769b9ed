import type { SocialProvider } from "../api/endpoints";
import type { DesktopAttempt, QrSession, VerifiedSession } from "../api/types";
import { defaultMediaDomains, defaultMediaIps } from "../tunnel/mediaDefaults";
import type { TunnelMode } from "../tunnel/tunnelModes";
import type { ClientActions } from "./actions";
import * as connection from "./connection";
import { createIpcFacade, type IpcFacade } from "./ipcFacade";
import { isEntitled } from "./membership";
import * as payment from "./payment";
import type { PlanPeriod } from "./plans";
import * as session from "./session";
import * as signIn from "./signIn";
import { initialAuthState, initialClientState, type AuthState, type ClientState } from "./state";
import type { StoredAccount } from "./storedAccount";

export {
  initialAuthState,
  initialClientState,
  initialQrState,
  type AuthPhase,
  type AuthState,
  type ClientState,
  type QrPhase,
  type QrState,
  type TunnelPhase,
} from "./state";

const toastMs = 2_500;

/**
 * The page's one observable state object. Screens render from `getSnapshot()` and call operations;
 * only the store talks to the native side (through `ipc`) and to the back-end.
 *
 * The fields below the state are the store's working memory: never observed, and written only by the
 * store's own operations. Operations of other concerns (sign-in, payment, connection, start-up and
 * session) are functions of the store in their own modules, which reach these fields directly; the
 * methods here only hand over to them.
 */
export class ClientStore implements ClientActions {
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

  sendLoginCode(): Promise<void> {
    return signIn.sendLoginCode(this);
  }

  verifyLoginCode(): Promise<void> {
    return signIn.verifyLoginCode(this);
  }

  startSocialLogin(provider: SocialProvider): Promise<void> {
    return signIn.startSocialLogin(this, provider);
  }

  cancelSocialLogin(): Promise<void> {
    return signIn.cancelSocialLogin(this);
  }

  startQrLogin(): Promise<void> {
    return signIn.startQrLogin(this);
  }

  stopQrLogin(): Promise<void> {
    return signIn.stopQrLogin(this);
  }

  startPaymentCheckout(period: PlanPeriod): Promise<void> {
    return payment.startPaymentCheckout(this, period);
  }

  stopPaymentCheckout(): void {
    payment.stopPaymentCheckout(this);
  }

  init(): Promise<void> {
    return session.init(this);
  }

  refreshAccountEntitlement(): Promise<void> {
    return session.refreshAccountEntitlement(this);
  }

  restoreSession(): Promise<void> {
    return session.restoreSession(this);
  }

  applyVerifiedSession(verified: VerifiedSession): Promise<void> {
    return session.applyVerifiedSession(this, verified);
  }

  logout(): Promise<void> {
    return session.logout(this);
  }

  deleteAccount(): Promise<void> {
    return session.deleteAccount(this);
  }

  clearLocalSession(): Promise<void> {
    return session.clearLocalSession(this);
  }

  ensureDeviceRegistered(): Promise<void> {
    return session.ensureDeviceRegistered(this);
  }

  fetchSubscriptionIfNeeded(): Promise<void> {
    return session.fetchSubscriptionIfNeeded(this);
  }

  refreshRulesPack(): Promise<void> {
    return session.refreshRulesPack(this);
  }

  refreshCityHint(): Promise<void> {
    return session.refreshCityHint(this);
  }

  toggleConnection(): Promise<void> {
    return connection.toggleConnection(this);
  }

  attemptConnect(): Promise<void> {
    return connection.attemptConnect(this);
  }

  connect(index: number): Promise<void> {
    return connection.connect(this, index);
  }

  disconnect(): Promise<void> {
    return connection.disconnect(this);
  }

  selectMode(mode: TunnelMode): Promise<void> {
    return connection.selectMode(this, mode);
  }

  selectNode(index: number): Promise<void> {
    return connection.selectNode(this, index);
  }
}
