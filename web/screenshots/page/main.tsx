/*
 * The screenshot page: the real stylesheet, store core and screens, with a store whose operations
 * only record that they were called. Its start-up puts the store into the state that the run injected
 * as `window.__VELMORA_SCENARIO__` (next to a fake `window.__VELMORA__` bridge).
 */
import QRCode from "qrcode";
import "../../src/index.css";
import { ClientStore, type ClientState } from "../../src/store/clientStore";
import { renderApp } from "../../src/ui/renderApp";
import type { StoreOperations } from "../../src/ui/storeOperations";

interface Harness {
  ready: boolean;
  calls: string[];
  errors: string[];
  click(name: string): boolean;
}

const scope = window as unknown as { __VELMORA_SCENARIO__?: { state: Partial<ClientState> }; __harness: Harness };
const calls: string[] = [];

/** Strings "@qr:<text>" in the scenario become QR images made with the page's generator. */
async function resolveImages(value: unknown): Promise<unknown> {
  if (typeof value === "string" && value.startsWith("@qr:")) return QRCode.toDataURL(value.slice(4), { width: 280, margin: 1 });
  if (Array.isArray(value)) return Promise.all(value.map(resolveImages));
  if (value && typeof value === "object") {
    const entries = await Promise.all(Object.entries(value).map(async ([key, item]) => [key, await resolveImages(item)]));
    return Object.fromEntries(entries);
  }
  return value;
}

class ScriptedStore extends ClientStore implements StoreOperations {
  private record(name: string): Promise<void> {
    calls.push(name);
    return Promise.resolve();
  }
  async init() {
    calls.push("init");
    const state = (await resolveImages(scope.__VELMORA_SCENARIO__?.state ?? {})) as Partial<ClientState>;
    this.set({ ready: true, ...state });
    requestAnimationFrame(() => requestAnimationFrame(() => (scope.__harness.ready = true)));
  }
  refreshAccountEntitlement() {
    return this.record("refreshAccountEntitlement");
  }
  refreshCityHint() {
    return this.record("refreshCityHint");
  }
  toggleConnection() {
    return this.record("toggleConnection");
  }
  selectMode() {
    return this.record("selectMode");
  }
  sendLoginCode() {
    return this.record("sendLoginCode");
  }
  verifyLoginCode() {
    return this.record("verifyLoginCode");
  }
  startSocialLogin() {
    return this.record("startSocialLogin");
  }
  startQrLogin() {
    return this.record("startQrLogin");
  }
  override stopQrLogin() {
    return this.record("stopQrLogin");
  }
  startPaymentCheckout() {
    return this.record("startPaymentCheckout");
  }
  logout() {
    return this.record("logout");
  }
  deleteAccount() {
    return this.record("deleteAccount");
  }
  stopPaymentCheckout() {
    calls.push("stopPaymentCheckout");
  }
}

const errors: string[] = [];
window.addEventListener("error", (event) => errors.push(String(event.message)));
window.addEventListener("unhandledrejection", (event) => errors.push(String(event.reason)));

scope.__harness = {
  ready: false,
  calls,
  errors,
  /** Clicks the first button whose accessible name or text is `name`. */
  click(name) {
    const button = [...document.querySelectorAll("button")].find(
      (item) => item.getAttribute("aria-label") === name || item.textContent?.trim() === name,
    );
    button?.click();
    return button !== undefined;
  },
};

renderApp(new ScriptedStore());
