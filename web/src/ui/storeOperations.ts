import type { ClientActions } from "../store/actions";
import type { ClientStore } from "../store/clientStore";

/**
 * The store operations that the screens call. The screens reach the state and the immediate operations
 * (`patchAuth`, `setShowLogin`, `setShowPaywall`, `showToast`, `ipc`) through the store core; everything
 * asynchronous goes through these. None of them fails towards the screen: failures end in the state.
 */
export type StoreOperations = Pick<
  ClientActions,
  | "init"
  | "refreshAccountEntitlement"
  | "refreshCityHint"
  | "toggleConnection"
  | "selectMode"
  | "sendLoginCode"
  | "verifyLoginCode"
  | "startSocialLogin"
  | "startQrLogin"
  | "stopQrLogin"
  | "startPaymentCheckout"
  | "stopPaymentCheckout"
  | "logout"
  | "deleteAccount"
>;

/** What the App root is given: the page's one store. */
export type AppStore = ClientStore;
