import { render, type RenderResult } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import { ClientStore, type ClientState } from "../../src/store/clientStore";
import type { IpcFacade } from "../../src/store/ipcFacade";
import type { StoredAccount } from "../../src/store/storedAccount";
import { StoreProvider } from "../../src/ui/storeContext";
import type { StoreOperations } from "../../src/ui/storeOperations";

const dayMs = 86_400_000;

/** An IPC facade whose `openExternal` is a spy; the screens call no other command. */
function fakeIpc() {
  const openExternal = vi.fn((url: string) => {
    void url;
    return Promise.resolve(null);
  });
  return { openExternal } as unknown as IpcFacade & { openExternal: typeof openExternal };
}

/** The real store core with every operation that the screens call replaced by a spy. */
export class FakeStore extends ClientStore implements StoreOperations {
  declare readonly ipc: ReturnType<typeof fakeIpc>;
  init = vi.fn(() => Promise.resolve());
  refreshAccountEntitlement = vi.fn(() => Promise.resolve());
  refreshCityHint = vi.fn(() => Promise.resolve());
  toggleConnection = vi.fn(() => Promise.resolve());
  selectMode = vi.fn((mode: string) => {
    void mode;
    return Promise.resolve();
  });
  sendLoginCode = vi.fn(() => Promise.resolve());
  verifyLoginCode = vi.fn(() => Promise.resolve());
  startSocialLogin = vi.fn((provider: string) => {
    void provider;
    return Promise.resolve();
  });
  startQrLogin = vi.fn(() => Promise.resolve());
  override stopQrLogin = vi.fn(() => Promise.resolve());
  startPaymentCheckout = vi.fn((period: string) => {
    void period;
    return Promise.resolve();
  });
  stopPaymentCheckout = vi.fn();
  logout = vi.fn(() => Promise.resolve());
  deleteAccount = vi.fn(() => Promise.resolve());

  constructor(state: Partial<ClientState> = {}) {
    super(fakeIpc());
    this.set({ ready: true, restoringSession: false, ...state });
  }
}

export function account(fields: Partial<StoredAccount> = {}): StoredAccount {
  return {
    email: "lin.wei@example.com",
    uid: "u_48213",
    revenueCatAppUserId: "rc_48213",
    entitlementStatus: "active",
    planCode: "velmora_desktop_yearly",
    expiresAt: new Date(Date.now() + 3 * dayMs).toISOString(),
    trialUsedAt: null,
    firstSubscriptionOfferEligible: false,
    ...fields,
  };
}

export function daysFromNow(days: number): string {
  return new Date(Date.now() + days * dayMs).toISOString();
}

export function renderWithStore(store: FakeStore, ui: ReactNode): RenderResult {
  return render(<StoreProvider store={store}>{ui}</StoreProvider>);
}
