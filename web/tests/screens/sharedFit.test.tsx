// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { fitLineAttribute, useSharedFit } from "../../src/ui/useSharedFit";

// jsdom lays nothing out: a line is as wide as its full-size width (its data-full) scaled by the container's
// --fit, plus `unscaled` px that do not shrink with it (as rounded glyph advances at small sizes), and every
// line's box is `room` wide.
let room = 400;
let unscaled = 0;
let resized: () => void = () => undefined;

const fitOf = (element: Element) => Number((element as HTMLElement).style.getPropertyValue("--fit")) || 1;

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => room);
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const container = this.closest("[data-lines]") as Element;
    const fit = fitOf(container);
    return { width: Number(this.getAttribute("data-full")) * fit + (fit < 1 ? unscaled : 0) } as DOMRect;
  });
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: () => void) {
        resized = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  room = 400;
  unscaled = 0;
});

function Lines({ widths }: { widths: number[] }) {
  const lines = useSharedFit<HTMLDivElement>(widths.join(","));
  return (
    <div ref={lines} data-lines>
      {widths.map((width, index) => (
        <p key={index}>
          <span {...{ [fitLineAttribute]: "" }} data-full={width} />
        </p>
      ))}
    </div>
  );
}

it.each<[string, number[], number, number]>([
  ["every line fits at full size", [90, 120, 110], 200, 1],
  ["the widest line sets the one size of all", [90, 150, 110], 121, 120 / 150],
  ["a line exactly as wide as its box less the pixel to spare", [90, 120, 110], 121, 1],
])("%s", (_, widths, box, fit) => {
  room = box;
  const { container } = render(<Lines widths={widths} />);
  expect(fitOf(container.querySelector("[data-lines]") as Element)).toBeCloseTo(fit, 6);
});

it("follows the box as it narrows and widens, and the lines' contents", () => {
  const { container, rerender } = render(<Lines widths={[100, 128, 118]} />);
  const lines = container.querySelector("[data-lines]") as Element;
  expect(fitOf(lines)).toBe(1);

  room = 65;
  act(() => resized());
  expect(fitOf(lines)).toBeCloseTo(64 / 128, 6);
  act(() => resized());
  expect(fitOf(lines)).toBeCloseTo(64 / 128, 6);

  rerender(<Lines widths={[100, 256, 118]} />);
  expect(fitOf(lines)).toBeCloseTo(64 / 256, 6);

  room = 400;
  act(() => resized());
  expect(fitOf(lines)).toBe(1);
});

it("brings in a line whose width does not shrink in proportion, still at one size for all", () => {
  room = 101;
  unscaled = 4;
  const { container } = render(<Lines widths={[120, 150, 140]} />);
  const fit = fitOf(container.querySelector("[data-lines]") as Element);
  expect(150 * fit + unscaled).toBeLessThanOrEqual(100.01);
  expect(150 * fit + unscaled).toBeGreaterThan(99);
});
