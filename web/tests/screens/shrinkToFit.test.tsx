// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useShrinkToFit } from "../../src/ui/useShrinkToFit";

// jsdom lays nothing out: the amount is 100 px wide at full size (scaled by its --fit), the rest of the
// line 50 px, and the box as wide as `room`.
let room = 400;
let resized: () => void = () => undefined;

function fitOf(element: Element): number {
  return Number((element as HTMLElement).style.getPropertyValue("--fit")) || 1;
}

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => room);
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const amount = this.matches("[data-amount]") ? this : this.querySelector("[data-amount]");
    const width = 100 * fitOf(amount as Element) + (this === amount ? 0 : 50);
    return { width } as DOMRect;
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
});

function PriceLine({ price }: { price: string }) {
  const amount = useShrinkToFit<HTMLSpanElement>(price);
  return (
    <p>
      <span>
        <span data-amount ref={amount}>
          {price}
        </span>
        <span>/ 月</span>
      </span>
    </p>
  );
}

it("shrinks only the amount, just enough for the line to fit, and grows back when there is room", () => {
  const { container } = render(<PriceLine price="128.00" />);
  const amount = container.querySelector("[data-amount]") as Element;
  expect(fitOf(amount)).toBe(1);

  room = 120;
  act(() => resized());
  expect(fitOf(amount)).toBeCloseTo((120 - 50 - 1) / 100, 6);
  act(() => resized());
  expect(fitOf(amount)).toBeCloseTo(0.69, 6);

  room = 151;
  act(() => resized());
  expect(fitOf(amount)).toBe(1);
});
