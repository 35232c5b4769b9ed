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
  /** A selector whose match must hold the focus and draw a whole focus ring, or [focused, ring]: the ring is drawn by another element. */
  focus?: string | [focused: string, ring: string];
  /** Selectors none of whose matches draws a ring. */
  noRing?: string[];
  /** Selectors of price lines that the screen scales together; see priceLineProblems. */
  priceLines?: string;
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
  /** Pairs of selectors whose drawn text must not overlap anywhere, or stay at least `gap` px clear of each other. */
  apart?: [string, string, gap?: number][];
  /** [selector, word]: the word, in the text of every match, is drawn on one line. */
  keepTogether?: [string, string][];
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
  /** The problems of the focus ring of `selector`'s first match, or of the focused element. */
  ring(selector?: string): string[];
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
  ring(selector) {
    const element = selector ? document.querySelector(selector) : document.activeElement;
    return element && element !== document.body ? ringProblems(element) : [`nothing to ring: ${selector ?? "no focus"}`];
  },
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

/** How far apart two boxes are: negative while they overlap (by more than half a pixel either way). */
const distance = (a: DOMRect, b: DOMRect) =>
  Math.max(Math.max(a.left, b.left) - Math.min(a.right, b.right), Math.max(a.top, b.top) - Math.min(a.bottom, b.bottom));
const within = (inner: DOMRect, outer: DOMRect) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
const box = (rect: DOMRect) => `${Math.round(rect.left)},${Math.round(rect.top)} ${Math.round(rect.width)}x${Math.round(rect.height)}`;

/** The boxes in which `word` is drawn, for every place where a text node of `element` holds it. */
function wordRects(element: Element, word: string): DOMRect[][] {
  const found: DOMRect[][] = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let at = node.textContent?.indexOf(word) ?? -1; at >= 0; at = node.textContent?.indexOf(word, at + 1) ?? -1) {
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + word.length);
      found.push([...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0));
    }
  }
  return found;
}

/** Whether boxes share one line: the lowest top lies above the highest bottom. */
const onOneLine = (rects: DOMRect[]) =>
  Math.max(...rects.map((rect) => rect.top)) < Math.min(...rects.map((rect) => rect.bottom));

function layoutProblems({ apart = [], keepTogether = [], inside = [], oneLine = [] }: LayoutChecks): string[] {
  const problems: string[] = [];
  const matches = (selector: string) => {
    const found = [...document.querySelectorAll(selector)];
    if (found.length === 0) problems.push(`no element ${selector}`);
    return found;
  };
  for (const [first, second, gap = -0.5] of apart) {
    const others = matches(second).flatMap(textRects);
    for (const rect of matches(first).flatMap(textRects)) {
      const hit = others.find((other) => distance(rect, other) < gap);
      if (hit) {
        const apartBy = distance(rect, hit);
        const how = apartBy < -0.5 ? "overlaps" : `is ${apartBy.toFixed(1)} px from`;
        problems.push(`${first} (${box(rect)}) ${how} ${second} (${box(hit)})`);
      }
    }
  }
  for (const [selector, word] of keepTogether) {
    const places = matches(selector).flatMap((element) => wordRects(element, word));
    if (places.length === 0) problems.push(`${selector} does not show "${word}"`);
    if (places.some((rects) => rects.length === 0 || !onOneLine(rects))) problems.push(`"${word}" is broken across lines in ${selector}`);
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
      if (!onOneLine(textRects(element))) problems.push(`${selector} "${element.textContent}" takes more than one line`);
    }
  }
  return problems;
}

/** The alpha of a computed colour: rgb() and named colours are opaque unless "transparent". */
function alphaOf(colour: string): number {
  if (colour === "transparent") return 0;
  const slash = /\/\s*([\d.]+)(%?)\s*\)$/.exec(colour);
  if (slash) return Number(slash[1]) / (slash[2] ? 100 : 1);
  const rgba = /^rgba\([^,]+,[^,]+,[^,]+,\s*([\d.]+)\)$/.exec(colour);
  return rgba ? Number(rgba[1]) : 1;
}

/** The layers of a computed box-shadow, split at the commas outside parentheses. */
function shadowLayers(value: string): string[] {
  const layers: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < value.length; i += 1) {
    if (value[i] === "(") depth += 1;
    else if (value[i] === ")") depth -= 1;
    else if (value[i] === "," && depth === 0) {
      layers.push(value.slice(start, i));
      start = i + 1;
    }
  }
  layers.push(value.slice(start));
  return layers.map((layer) => layer.trim()).filter((layer) => layer && layer !== "none");
}

/**
 * The band of an element's focus ring, as distances outward from its border box (negative inward), or null
 * when it draws none: a visible outline, or an outer shadow that is a ring (no offset, no blur, a spread).
 */
function ringBand(element: Element): { inner: number; outer: number } | null {
  const style = getComputedStyle(element);
  const bands: { inner: number; outer: number }[] = [];
  const width = parseFloat(style.outlineWidth) || 0;
  if (style.outlineStyle !== "none" && width > 0 && alphaOf(style.outlineColor) > 0) {
    const offset = parseFloat(style.outlineOffset) || 0;
    bands.push({ inner: offset, outer: offset + width });
  }
  for (const layer of shadowLayers(style.boxShadow)) {
    if (/\binset\b/.test(layer)) continue;
    const colour = /(rgba?|oklab|oklch|lab|lch|color)\([^)]*\)|transparent/.exec(layer)?.[0] ?? "currentcolor";
    const [x = 0, y = 0, blur = 0, spread = 0] = (layer.replace(colour, "").match(/-?[\d.]+px/g) ?? []).map(parseFloat);
    if (x === 0 && y === 0 && blur === 0 && spread > 0 && alphaOf(colour) > 0) bands.push({ inner: 0, outer: spread });
  }
  if (bands.length === 0) return null;
  return { inner: Math.min(...bands.map((band) => band.inner)), outer: Math.max(...bands.map((band) => band.outer)) };
}

const grow = (rect: DOMRect, by: number) => new DOMRect(rect.left - by, rect.top - by, rect.width + 2 * by, rect.height + 2 * by);

/** Whether an element and all its ancestors let it be seen at all. */
function drawn(element: Element): boolean {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (Number(style.opacity) === 0 || style.visibility === "hidden") return false;
  }
  return true;
}

const describe = (element: Element) =>
  `${element.tagName.toLowerCase()}${element.getAttribute("aria-label") ? ` "${element.getAttribute("aria-label")}"` : ""}`;

/**
 * Why an element's focus ring is not drawn whole: it has none, it reaches out of the window or out of an
 * ancestor that clips, or something else is drawn over its band (sampled along each side).
 */
function ringProblems(element: Element): string[] {
  const name = describe(element);
  const band = ringBand(element);
  if (!band) return [`${name} draws no focus ring`];
  const rect = element.getBoundingClientRect();
  const outer = grow(rect, band.outer);
  const problems: string[] = [];
  const view = new DOMRect(0, 0, window.innerWidth, window.innerHeight);
  if (!within(outer, view)) problems.push(`the ring of ${name} (${box(outer)}) leaves the window`);
  for (let node = element.parentElement; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const edge = node.getBoundingClientRect();
    const clip = new DOMRect(edge.left + node.clientLeft, edge.top + node.clientTop, node.clientWidth, node.clientHeight);
    if (!within(outer, clip)) problems.push(`the ring of ${name} (${box(outer)}) is clipped by ${describe(node)} (${box(clip)})`);
  }
  const middle = grow(rect, (band.inner + band.outer) / 2);
  const points: [number, number][] = [];
  for (const along of [0.25, 0.5, 0.75]) {
    const x = middle.left + middle.width * along;
    const y = middle.top + middle.height * along;
    points.push([x, middle.top], [x, middle.bottom], [middle.left, y], [middle.right, y]);
  }
  for (const [x, y] of points) {
    const top = document.elementsFromPoint(x, y).find(drawn);
    if (top && top !== element && !element.contains(top) && !top.contains(element)) {
      problems.push(`the ring of ${name} is covered at ${Math.round(x)},${Math.round(y)} by ${describe(top)}`);
      break;
    }
  }
  return problems;
}

/** Sizes of the plan cards' price line at full size: sign, amount, period, and how far sign and period sit raised. */
const PRICE_LINE = { sign: 13, amount: 29, period: 12, raised: 4 };

/**
 * Whether some price line would leave its box with the amounts at `size` px: the lines are drawn at that scale
 * for a moment (their sizes are multiples of the page's --fit), measured and put back. Half a pixel and more
 * above the size a line is shown at, WebKit, which draws text at whole pixel sizes, also draws it larger.
 */
function overflowsWhenLarger(lines: HTMLElement[], size: number): boolean {
  for (const line of lines) line.style.setProperty("--fit", String(size / PRICE_LINE.amount));
  const overflows = lines.some((line) => line.getBoundingClientRect().width > (line.parentElement?.clientWidth ?? 0));
  for (const line of lines) line.style.removeProperty("--fit");
  return overflows;
}

/**
 * Price lines (sign, amount, period) that are scaled together: every amount at one size, the full size unless
 * some line would not fit at it, else the largest at which they all fit; the sign and period at that scale,
 * never larger than the amount, raised above its bottom by the scaled distance.
 */
function priceLineProblems(selector: string): string[] {
  const lines = [...document.querySelectorAll(selector)];
  if (lines.length === 0) return [`no element ${selector}`];
  const problems: string[] = [];
  const fontSize = (element: Element) => parseFloat(getComputedStyle(element).fontSize);
  const sizes = lines.map((line) => fontSize(line.children[1] as Element));
  const size = Math.max(...sizes);
  if (Math.min(...sizes) < size - 0.01) problems.push(`the amounts are drawn at ${sizes.map((one) => one.toFixed(2)).join(", ")} px`);
  if (size > PRICE_LINE.amount + 0.01) problems.push(`the amounts are drawn at ${size} px, above ${PRICE_LINE.amount} px`);
  if (size < PRICE_LINE.amount - 0.01 && !overflowsWhenLarger(lines as HTMLElement[], size + 0.6)) {
    problems.push(`the amounts are shrunk to ${size.toFixed(2)} px although they all fit at ${(size + 0.6).toFixed(2)} px`);
  }
  const scale = size / PRICE_LINE.amount;
  for (const line of lines) {
    const [sign, amount, period] = [...line.children];
    if (!sign || !amount || !period) {
      problems.push(`${selector} "${line.textContent}" is not a sign, an amount and a period`);
      continue;
    }
    const bottom = amount.getBoundingClientRect().bottom;
    for (const [part, element, full] of [["sign", sign, PRICE_LINE.sign], ["period", period, PRICE_LINE.period]] as const) {
      const got = fontSize(element);
      if (Math.abs(got - full * scale) > 0.05 || got > fontSize(amount)) {
        problems.push(`the ${part} of "${line.textContent}" is ${got.toFixed(2)} px beside an amount of ${fontSize(amount).toFixed(2)} px`);
      }
      const raised = bottom - element.getBoundingClientRect().bottom;
      if (Math.abs(raised - PRICE_LINE.raised * scale) > 0.75) {
        problems.push(`the ${part} of "${line.textContent}" sits ${raised.toFixed(2)} px above the amount's bottom, not ${(PRICE_LINE.raised * scale).toFixed(2)}`);
      }
    }
  }
  return problems;
}

function focusProblems(focus: Checks["focus"], noRing: string[]): string[] {
  const problems: string[] = [];
  if (focus) {
    const [focused, ring] = typeof focus === "string" ? [focus, focus] : focus;
    const active = document.activeElement;
    if (!active || !active.matches(focused)) problems.push(`the focus is on ${active ? describe(active) : "nothing"}, not ${focused}`);
    const drawer = document.querySelector(ring);
    problems.push(...(drawer ? ringProblems(drawer) : [`no element ${ring}`]));
  }
  for (const selector of noRing) {
    for (const element of document.querySelectorAll(selector)) if (ringBand(element)) problems.push(`${describe(element)} (${selector}) draws a ring`);
  }
  return problems;
}

function verify(checks: Checks): string[] {
  const problems = [
    ...errors.map((error) => `page error: ${error}`),
    ...scrollBarsTakingRoom(),
    ...layoutProblems(checks.layout ?? {}),
    ...focusProblems(checks.focus, checks.noRing ?? []),
    ...(checks.priceLines ? priceLineProblems(checks.priceLines) : []),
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
