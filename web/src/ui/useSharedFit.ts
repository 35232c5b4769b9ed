import { useLayoutEffect, useRef } from "react";

/** Marks a line that useSharedFit scales: an element as wide as its content, inside a box that it must fit. */
export const fitLineAttribute = "data-fit-line";

// Scales this close count as one: a thirty-fifth of a pixel on a 29 px line. Every try lays the page out again.
const PRECISION = 1 / 1024;
// The steps from the proportional guess: text at whole-pixel sizes is rarely more than 4 % off it.
const STEP = 0.96;
// Lines that overflow even at this scale are left at it.
const SMALLEST = 1 / 16;

/** The width inside an element's border and padding, to the fraction (clientWidth rounds to whole pixels). */
function innerWidth(element: HTMLElement): number {
  const style = getComputedStyle(element);
  const edges = [style.borderLeftWidth, style.borderRightWidth, style.paddingLeft, style.paddingRight];
  return element.getBoundingClientRect().width - edges.reduce((sum, edge) => sum + (parseFloat(edge) || 0), 0);
}

/**
 * Scales lines together so that they keep one size: every line marked with `fitLineAttribute` inside the
 * returned ref's element writes all its sizes as multiples of the custom property `--fit`, which this sets on
 * that element: 1 while every line fits the width of its own parent at full size, else the largest ratio at
 * which they all do. The outcome depends on the layout alone, never on the ratio before, so it is the same
 * whatever order sizes and fonts arrive in: it follows every line's parent (window size, sidebar, a card's
 * border), the fonts that finish loading and `text`, the lines' contents. A parent must not take its width
 * from its line.
 */
export function useSharedFit<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const container = ref.current;
    if (!container) return;
    const lines = [...container.querySelectorAll<HTMLElement>(`[${fitLineAttribute}]`)];
    const setScale = (scale: number) => container.style.setProperty("--fit", String(scale));
    // The room in the tightest box at `scale`, as a ratio to its line's width: 1 and above when every line fits.
    const slackAt = (scale: number) => {
      setScale(scale);
      return Math.min(
        ...lines.map((line) => {
          const room = innerWidth(line.parentElement as HTMLElement);
          const width = line.getBoundingClientRect().width;
          return room > 0 && width > 0 ? room / width : Infinity;
        }),
      );
    };
    const fitsAt = (scale: number) => slackAt(scale) >= 1;
    const fit = () => {
      const full = slackAt(1);
      if (full >= 1) return;
      // Text does not shrink in proportion (WebKit lays glyphs out at whole-pixel font sizes, so a line's width
      // jumps at every half pixel): the proportional guess only starts the search. Steps from it find a scale
      // that fits and one above it that does not; halving the range between them finds the largest that fits.
      let low = full;
      let high = 1;
      if (fitsAt(low)) {
        high = Math.min(1, low / STEP);
        while (high < 1 && fitsAt(high)) {
          low = high;
          high = Math.min(1, high / STEP);
        }
      } else {
        do {
          high = low;
          low = Math.max(SMALLEST, low * STEP);
        } while (low > SMALLEST && !fitsAt(low));
      }
      while (high - low > PRECISION) {
        const middle = (low + high) / 2;
        if (fitsAt(middle)) low = middle;
        else high = middle;
      }
      setScale(low);
    };
    fit();
    document.fonts?.addEventListener("loadingdone", fit);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    for (const line of lines) observer?.observe(line.parentElement as HTMLElement);
    return () => {
      document.fonts?.removeEventListener("loadingdone", fit);
      observer?.disconnect();
    };
  }, [text]);
  return ref;
}
