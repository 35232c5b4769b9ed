import type { SocialProvider } from "../api/endpoints";
import type { ClientStore } from "../store/clientStore";
import type { TunnelMode } from "../tunnel/tunnelModes";
import type { PlanPeriod } from "./membership/planRows";

/**
 * The store operations that the screens call, with their names and arguments as the store defines
 * them. The screens reach the state and the immediate operations (`patchAuth`, `setShowLogin`,
 * `setShowPaywall`, `showToast`, `ipc`) through the store core; everything asynchronous goes through
 * this interface. None of them fails towards the screen: failures end in the state.
 */
export interface StoreOperations {
  /** Start-up; the App root calls it once after its first drawing. */
  init(): Promise<void>;
  /** Re-reads the account; the App root calls it when the window comes back into view. */
  refreshAccountEntitlement(): Promise<void>;
  /** Region lookup; the connection page asks each time it is shown. */
  refreshCityHint(): Promise<void>;
  /** The connect orb: connects from "idle" or "failed", disconnects in every other phase. */
  toggleConnection(): Promise<void>;
  selectMode(mode: TunnelMode): Promise<void>;
  /** Sign-in: reads `auth.email`. */
  sendLoginCode(): Promise<void>;
  /** Sign-in: reads `auth.email` and `auth.code`. */
  verifyLoginCode(): Promise<void>;
  startSocialLogin(provider: SocialProvider): Promise<void>;
  startQrLogin(): Promise<void>;
  stopQrLogin(): Promise<void>;
  /** Runs until the plan is paid or the loop is stopped; callers do not wait for it. */
  startPaymentCheckout(period: PlanPeriod): Promise<void>;
  stopPaymentCheckout(): void;
  logout(): Promise<void>;
  deleteAccount(): Promise<void>;
}

/** What the App root is given: the store core with the operations above. */
export type AppStore = ClientStore & StoreOperations;
