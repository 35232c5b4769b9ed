/*
 * The screenshot page: the real stylesheet, store core and screens, with a store whose operations
 * only record that they were called. Its start-up puts the store into the state that the run injected
 * as `window.__VELMORA_SCENARIO__` (next to a fake `window.__VELMORA__` bridge). The checks of a
 * scenario run here too, so that every engine's runner judges a screen by the same code.
 */
import { sha256 } from "@noble/hashes/sha2.js";
import QRCode from "qrcode";
import { base64UrlEncode, createPkcePair } from "../../src/api/pkce";
import "../../src/index.css";
import { ClientStore, type ClientState } from "../../src/store/clientStore";
import { renderApp } from "../../src/ui/renderApp";
import type { StoreOperations } from "../../src/ui/storeOperations";

/** A size in px; "window" is the window's own width or height; null is not checked. */
type Length = number | "window" | null;

/** What a scenario of scenarios.json expects of the settled screen (its other fields are the runners'). */
interface Checks {
  texts?: string[];
  absent?: string[];
  sizes?: [selector: string, width: Length, height: Length][];
  /** Script expressions and the values (as JSON) that they must evaluate to. */
  expect?: [expression: string, value: unknown][];
  /** The size of the window that the runner made. */
  window?: { width: number; height: number };
  layout?: LayoutChecks;
}

/** What a scenario asks of the engine's text layout; every selector must match at least once. */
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
  /** "ok", or why the page's PKCE pair failed; unset until `checkPkce` has finished. */
  pkce?: string;
  click(name: string): boolean;
  verify(checks: Checks): string[];
  checkPkce(): boolean;
}

const scope = window as unknown as { __VELMORA_SCENARIO__?: { state: Partial<ClientState> }; __harness: Harness };
const calls: string[] = [];

const DAY_MS = 86_400_000;

/**
 * Strings in the scenario that stand for values made at start-up: "@qr:<text>" a QR image made with the
 * page's generator, "@days:N" an ISO time N days from now, "@ms:N" epoch milliseconds N ms from now.
 */
async function resolveScenario(value: unknown, now: number): Promise<unknown> {
  if (typeof value === "string" && value.startsWith("@qr:")) return QRCode.toDataURL(value.slice(4), { width: 280, margin: 1 });
  if (typeof value === "string" && value.startsWith("@days:")) return new Date(now + Number(value.slice(6)) * DAY_MS).toISOString();
  if (typeof value === "string" && value.startsWith("@ms:")) return now + Number(value.slice(4));
  if (Array.isArray(value)) return Promise.all(value.map((item) => resolveScenario(item, now)));
  if (value && typeof value === "object") {
    const entries = await Promise.all(Object.entries(value).map(async ([key, item]) => [key, await resolveScenario(item, now)]));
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
    const state = (await resolveScenario(scope.__VELMORA_SCENARIO__?.state ?? {}, Date.now())) as Partial<ClientState>;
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
  verify,
  /** Starts the PKCE check; its outcome lands in `pkce`. */
  checkPkce() {
    void checkPkce().then((outcome) => (scope.__harness.pkce = outcome));
    return true;
  },
};

const SCROLLING = new Set(["auto", "scroll"]);

/**
 * Scroll bars that take room from their box: the engines the page runs in draw overlay scroll bars, and a bar
 * that narrows its box rewraps and moves what is in it.
 */
function scrollBarsTakingRoom(): string[] {
  const found: string[] = [];
  for (const element of document.querySelectorAll<HTMLElement>("*")) {
    const style = getComputedStyle(element);
    if (!SCROLLING.has(style.overflowX) && !SCROLLING.has(style.overflowY)) continue;
    const across = element.offsetWidth - element.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
    const down = element.offsetHeight - element.clientHeight - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
    if (across >= 1 || down >= 1) {
      const name = element.getAttribute("aria-label") ?? element.className.split(" ")[0] ?? "";
      found.push(`a scroll bar takes ${Math.max(across, down)} px of ${element.tagName.toLowerCase()} ${JSON.stringify(name)}`);
    }
  }
  return found;
}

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

function verify(checks: Checks): string[] {
  const problems = [
    ...errors.map((error) => `page error: ${error}`),
    ...scrollBarsTakingRoom(),
    ...layoutProblems(checks.layout ?? {}),
  ];
  if (checks.window && (window.innerWidth !== checks.window.width || window.innerHeight !== checks.window.height)) {
    problems.push(`the window is ${window.innerWidth} x ${window.innerHeight}, not ${checks.window.width} x ${checks.window.height}`);
  }
  const text = document.body.innerText;
  for (const wanted of checks.texts ?? []) if (!text.includes(wanted)) problems.push(`text not shown: ${JSON.stringify(wanted)}`);
  for (const unwanted of checks.absent ?? []) if (text.includes(unwanted)) problems.push(`text shown: ${JSON.stringify(unwanted)}`);
  for (const [selector, width, height] of checks.sizes ?? []) {
    const element = document.querySelector<HTMLElement>(selector);
    if (!element) {
      problems.push(`no element ${selector}`);
      continue;
    }
    const wanted = [width === "window" ? window.innerWidth : width, height === "window" ? window.innerHeight : height];
    const got = [element.offsetWidth, element.offsetHeight];
    if (wanted.some((length, axis) => length !== null && got[axis] !== length)) {
      problems.push(`${selector} is ${got.join(" x ")}, not ${wanted.map((length) => length ?? "any").join(" x ")}`);
    }
  }
  for (const [expression, wanted] of checks.expect ?? []) {
    const got = JSON.stringify(new Function(`return (${expression});`)());
    if (got !== JSON.stringify(wanted)) problems.push(`${expression} is ${got}, not ${JSON.stringify(wanted)}`);
  }
  return problems;
}

/** Makes a PKCE pair as the browser sign-in does and checks its challenge against an independent SHA-256. */
async function checkPkce(): Promise<string> {
  try {
    const { codeVerifier, codeChallenge } = await createPkcePair();
    if (!/^[A-Za-z0-9_-]{43}$/.test(codeVerifier)) return `verifier ${JSON.stringify(codeVerifier)} is not 32 bytes in base64url`;
    const expected = base64UrlEncode(sha256(new TextEncoder().encode(codeVerifier)));
    return codeChallenge === expected ? "ok" : `challenge ${codeChallenge} is not the SHA-256 of the verifier (${expected})`;
  } catch (error) {
    return `no PKCE pair: ${String(error)}`;
  }
}

renderApp(new ScriptedStore());
