import { useLayoutEffect, useRef } from "react";

/** Marks a line that useSharedFit scales: an element as wide as its content, inside a box that it must fit. */
export const fitLineAttribute = "data-fit-line";

/**
 * Scales lines together so that they keep one size: every line marked with `fitLineAttribute` inside the
 * returned ref's element writes all its sizes as multiples of the custom property `--fit`, which this sets on
 * that element: 1 while every line fits the width of its own parent at full size, else the largest ratio at
 * which they all do. It follows the element's width (window size, sidebar) and `text`, the lines' contents.
 */
export function useSharedFit<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const container = ref.current;
    if (!container) return;
    const lines = () => [...container.querySelectorAll<HTMLElement>(`[${fitLineAttribute}]`)];
    // How much the lines would have to grow (above 1) or shrink (below 1) for the tightest one to just fit, with a
    // pixel to spare that keeps rounding from pushing a line out by a fraction.
    const slack = () =>
      Math.min(
        ...lines().map((line) => {
          const room = (line.parentElement?.clientWidth ?? 0) - 1;
          const width = line.getBoundingClientRect().width;
          return room > 0 && width > 0 ? room / width : Infinity;
        }),
      );
    const setScale = (scale: number) => container.style.setProperty("--fit", String(scale));
    const fit = () => {
      // Every width in a line scales with --fit, so the first try is in proportion. Text does not scale exactly
      // so (glyph advances are rounded at small sizes): later tries close in on the largest scale that fits,
      // between the largest known to fit and the smallest known not to.
      let scale = Math.min(1, (Number(container.style.getPropertyValue("--fit")) || 1) * slack());
      let fits = 0;
      let tooLarge = Infinity;
      for (let round = 0; round < 8; round += 1) {
        setScale(scale);
        const left = slack();
        // A ten-thousandth (about a hundredth of a pixel) counts as rounding; half a percent to spare is close enough.
        if (left >= 0.9999) {
          fits = scale;
          if (scale >= 1 || left <= 1.005) return;
        } else {
          tooLarge = scale;
        }
        const next = Math.min(1, scale * left);
        scale = next > fits && next < tooLarge ? next : (fits + Math.min(tooLarge, 1)) / 2;
      }
      if (fits > 0) setScale(fits);
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(container);
    return () => observer.disconnect();
  }, [text]);
  return ref;
}
