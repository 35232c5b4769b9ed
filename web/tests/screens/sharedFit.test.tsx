// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { fitLineAttribute, useSharedFit } from "../../src/ui/useSharedFit";

// jsdom lays nothing out. A line is as wide as its full-size width (its data-full) at the container's --fit,
// times `fontWidth` (a font that arrives late draws wider): in proportion, plus `unscaled` px that do not shrink
// with it; or, with `wholePixels`, at its font size rounded to a whole pixel, as WebKit lays glyphs out. A
// line's box is its data-room wide, else `room`.
const FONT_PX = 29;
let room = 400;
let unscaled = 0;
let wholePixels = false;
let fontWidth = 1;

const fitOf = (element: Element) => Number((element as HTMLElement).style.getPropertyValue("--fit")) || 1;
const roomOf = (box: Element) => Number(box.getAttribute("data-room")) || room;

function lineWidth(line: Element): number {
  const full = Number(line.getAttribute("data-full")) * fontWidth;
  const fit = fitOf(line.closest("[data-lines]") as Element);
  if (wholePixels) return (full * Math.round(FONT_PX * fit)) / FONT_PX;
  return full * fit + (fit < 1 ? unscaled : 0);
}

// What the browser tells the page: the ResizeObservers that watch a box whose size changed, and the fonts.
const observers = new Set<{ callback: () => void; targets: Set<Element> }>();
let fonts = new EventTarget();

function resized(...elements: Element[]) {
  act(() => {
    for (const observer of [...observers]) if (elements.some((element) => observer.targets.has(element))) observer.callback();
  });
}

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return roomOf(this);
  });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    return { width: this.hasAttribute("data-full") ? lineWidth(this) : roomOf(this) } as DOMRect;
  });
  vi.stubGlobal(
    "ResizeObserver",
    class {
      private readonly entry = { callback: () => undefined as void, targets: new Set<Element>() };
      constructor(callback: () => void) {
        this.entry.callback = callback;
        observers.add(this.entry);
      }
      observe(target: Element) {
        this.entry.targets.add(target);
      }
      disconnect() {
        observers.delete(this.entry);
      }
    },
  );
  fonts = new EventTarget();
  Object.defineProperty(document, "fonts", { value: fonts, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  Reflect.deleteProperty(document, "fonts");
  observers.clear();
  room = 400;
  unscaled = 0;
  wholePixels = false;
  fontWidth = 1;
});

function Lines({ widths, rooms = [] }: { widths: number[]; rooms?: number[] }) {
  const lines = useSharedFit<HTMLDivElement>(widths.join(","));
  return (
    <div ref={lines} data-lines>
      {widths.map((width, index) => (
        <p key={index} data-room={rooms[index]}>
          <span {...{ [fitLineAttribute]: "" }} data-full={width} />
        </p>
      ))}
    </div>
  );
}

function renderLines(widths: number[], rooms?: number[]) {
  const view = render(<Lines widths={widths} rooms={rooms} />);
  const lines = view.container.querySelector("[data-lines]") as Element;
  const boxes = [...lines.children];
  return {
    fit: () => fitOf(lines),
    boxes,
    /** The boxes take these widths, as the window or the sidebar would give them, and the browser reports it. */
    resize(next: number[]) {
      view.rerender(<Lines widths={widths} rooms={next} />);
      resized(lines, ...boxes);
    },
    rerender: (next: number[], nextRooms?: number[]) => view.rerender(<Lines widths={next} rooms={nextRooms} />),
  };
}

/** The search stops within a fraction of a pixel below the largest scale that fits, never above it. */
function expectLargest(fit: number, largest: number) {
  expect(fit).toBeLessThanOrEqual(largest);
  expect(fit).toBeGreaterThan(largest - 0.002);
}

it.each<[string, number[], number, number]>([
  ["every line fits at full size", [90, 120, 110], 200, 1],
  ["the widest line sets the one size of all", [90, 150, 110], 121, 121 / 150],
  ["a line exactly as wide as its box", [90, 120, 110], 120, 1],
])("%s", (_, widths, box, fit) => {
  room = box;
  expectLargest(renderLines(widths).fit(), fit);
});

it("follows the boxes as they narrow and widen, and the lines' contents", () => {
  const lines = renderLines([100, 128, 118]);
  expect(lines.fit()).toBe(1);

  lines.resize([64, 64, 64]);
  expectLargest(lines.fit(), 64 / 128);
  lines.resize([64, 64, 64]);
  expectLargest(lines.fit(), 64 / 128);

  lines.rerender([100, 256, 118], [64, 64, 64]);
  expectLargest(lines.fit(), 64 / 256);

  lines.resize([400, 400, 400]);
  expect(lines.fit()).toBe(1);
});

it("brings in a line whose width does not shrink in proportion, still at one size for all", () => {
  room = 101;
  unscaled = 4;
  const fit = renderLines([120, 150, 140]).fit();
  expect(150 * fit + unscaled).toBeLessThanOrEqual(101);
  expect(150 * fit + unscaled).toBeGreaterThan(100.8);
});

it("stops at a sixteenth for a line that fits at no scale", () => {
  room = 101;
  unscaled = 120;
  expect(renderLines([120, 150, 140]).fit()).toBe(1 / 16);
});

// The plan cards at the window's smallest size with the sidebar open: the selected card's thicker border leaves
// its price 89 px, the others 91. At 20 px a line is 88.48 px wide, at 21 px 92.9: every scale up to 20.5 px fits.
const STEPPED_LINES = [128.3, 128.3, 128.3];
const STEPPED_ROOMS = [89, 91, 91];
const STEPPED_LARGEST = 20.5 / FONT_PX;

it.each<[string, number[][]]>([
  ["opens at its size", []],
  ["narrows over the sidebar's frames", [[200, 202, 202], [150, 152, 152], [120, 122, 122], [100, 102, 102], [92, 94, 94]]],
  ["narrows in one step", [[400, 402, 402]]],
  ["widens from narrower", [[60, 62, 62], [80, 82, 82]]],
  ["gets its last size twice", [[95, 97, 97], STEPPED_ROOMS]],
])("text at whole-pixel sizes: the largest scale that fits, the same when the view %s", (_, before) => {
  wholePixels = true;
  const lines = renderLines(STEPPED_LINES, before[0] ?? STEPPED_ROOMS);
  for (const rooms of [...before.slice(1), STEPPED_ROOMS]) lines.resize(rooms);
  const fit = lines.fit();
  expectLargest(fit, STEPPED_LARGEST);
  expect(fit).toBe(fitAfterOpening());
});

/** The scale of the stepped lines rendered straight at their rooms, which every other order must reach exactly. */
function fitAfterOpening(): number {
  const { container, unmount } = render(<Lines widths={STEPPED_LINES} rooms={STEPPED_ROOMS} />);
  const fit = fitOf(container.querySelector("[data-lines]") as Element);
  unmount();
  return fit;
}

it("follows a box that narrows while the others keep their size, as a card's border thickens when it is chosen", () => {
  const lines = renderLines([100, 128, 118], [140, 140, 140]);
  expect(lines.fit()).toBe(1);

  lines.rerender([100, 128, 118], [140, 120, 140]);
  resized(lines.boxes[1] as Element);
  expectLargest(lines.fit(), 120 / 128);
});

it("fits again when a font that draws wider finishes loading", () => {
  room = 140;
  const lines = renderLines([100, 128, 118]);
  expect(lines.fit()).toBe(1);

  fontWidth = 1.25;
  act(() => {
    fonts.dispatchEvent(new Event("loadingdone"));
  });
  expectLargest(lines.fit(), 140 / 160);
});
