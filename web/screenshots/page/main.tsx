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

/** What a scenario asks of the real engine's layout; every selector must match at least once. */
interface LayoutChecks {
  /** Pairs of selectors whose drawn text must not overlap anywhere. */
  apart?: [string, string][];
  /** [inner, outer]: the drawn text of every inner match lies within its nearest ancestor matching outer. */
  inside?: [string, string][];
  /** Selectors whose every match draws its text on one line. */
  oneLine?: string[];
}

interface Harness {
  ready: boolean;
  calls: string[];
  errors: string[];
  click(name: string): boolean;
  layoutProblems(checks: LayoutChecks): string[];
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

/** The boxes of the text an element draws, one per line piece. */
function textRects(element: Element): DOMRect[] {
  const rects: DOMRect[] = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    rects.push(...[...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0));
  }
  return rects;
}

const overlap = (a: DOMRect, b: DOMRect) =>
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
const within = (inner: DOMRect, outer: DOMRect) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
const box = (rect: DOMRect) => `${Math.round(rect.left)},${Math.round(rect.top)} ${Math.round(rect.width)}x${Math.round(rect.height)}`;

function layoutProblems({ apart = [], inside = [], oneLine = [] }: LayoutChecks): string[] {
  const problems: string[] = [];
  const matches = (selector: string) => {
    const found = [...document.querySelectorAll(selector)];
    if (found.length === 0) problems.push(`no element ${selector}`);
    return found;
  };
  for (const [first, second] of apart) {
    const others = matches(second).flatMap(textRects);
    for (const rect of matches(first).flatMap(textRects)) {
      const hit = others.find((other) => overlap(rect, other));
      if (hit) problems.push(`${first} (${box(rect)}) overlaps ${second} (${box(hit)})`);
    }
  }
  for (const [inner, outer] of inside) {
    for (const element of matches(inner)) {
      const container = element.parentElement?.closest(outer);
      const limit = container?.getBoundingClientRect();
      const outside = textRects(element).find((rect) => !limit || !within(rect, limit));
      if (outside) problems.push(`${inner} (${box(outside)}) is not inside ${outer}${limit ? ` (${box(limit)})` : ""}`);
    }
  }
  for (const selector of oneLine) {
    for (const element of matches(selector)) {
      const rects = textRects(element);
      const lowestTop = Math.max(...rects.map((rect) => rect.top));
      const highestBottom = Math.min(...rects.map((rect) => rect.bottom));
      if (lowestTop >= highestBottom) problems.push(`${selector} "${element.textContent}" takes more than one line`);
    }
  }
  return problems;
}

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
  layoutProblems,
};

renderApp(new ScriptedStore());
