import type { SocialProvider } from "../api/endpoints";
import type { VerifiedSession } from "../api/types";
import type { TunnelMode } from "../tunnel/tunnelModes";
import type { PlanPeriod } from "./plans";
import type { AuthState, ClientState } from "./state";
import type { StoredAccount } from "./storedAccount";

/**
 * Everything a screen may do with the client store. Immediate operations return nothing; the others
 * are asynchronous and, except `applyVerifiedSession`, report their failures through the state and
 * notices instead of rejecting.
 */
export interface ClientActions {
  // Observation and immediate changes.
  subscribe(listener: () => void): () => void;
  getSnapshot(): ClientState;
  set(patch: Partial<ClientState>): void;
  setAccount(account: StoredAccount | null): void;
  patchAuth(fields: Partial<AuthState>): void;
  resetAuth(): void;
  setShowLogin(show: boolean): void;
  setShowPaywall(show: boolean): void;
  showToast(text: string): void;

  // Sign-in.
  sendLoginCode(): Promise<void>;
  verifyLoginCode(): Promise<void>;
  startSocialLogin(provider: SocialProvider): Promise<void>;
  cancelSocialLogin(): Promise<void>;
  startQrLogin(): Promise<void>;
  stopQrLogin(): Promise<void>;

  // Payment.
  startPaymentCheckout(period: PlanPeriod): Promise<void>;
  stopPaymentCheckout(): void;

  // Start-up and session.
  init(): Promise<void>;
  refreshAccountEntitlement(): Promise<void>;
  restoreSession(): Promise<void>;
  applyVerifiedSession(session: VerifiedSession): Promise<void>;
  logout(): Promise<void>;
  deleteAccount(): Promise<void>;
  clearLocalSession(): Promise<void>;
  ensureDeviceRegistered(): Promise<void>;
  fetchSubscriptionIfNeeded(): Promise<void>;
  refreshRulesPack(): Promise<void>;
  refreshCityHint(): Promise<void>;

  // Connection.
  toggleConnection(): Promise<void>;
  attemptConnect(): Promise<void>;
  connect(index: number): Promise<void>;
  disconnect(): Promise<void>;
  selectMode(mode: TunnelMode): Promise<void>;
  selectNode(index: number): Promise<void>;
}
