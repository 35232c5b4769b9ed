import { useLayoutEffect, useRef } from "react";

/**
 * Shrinks one element so that the line it stands in (its parent, as wide as its content) fits the width
 * of the line's own parent. The element's sizes are written as multiples of the custom property `--fit`
 * (1 when absent), which this sets on it: 1 while the line fits at full size, else the ratio at which it
 * fits; the rest of the line keeps its size. It follows the width of the line's parent (window size,
 * sidebar) and `text`.
 */
export function useShrinkToFit<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    const line = element?.parentElement;
    const box = line?.parentElement;
    if (!element || !line || !box) return;
    const fit = () => {
      const current = Number(element.style.getPropertyValue("--fit")) || 1;
      const own = element.getBoundingClientRect().width;
      // Every width of the element scales with --fit, so its full-size width follows from the current one.
      const full = own / current;
      // A pixel to spare keeps rounding from pushing the line out by a fraction.
      const room = box.clientWidth - (line.getBoundingClientRect().width - own) - 1;
      // The width recovered from a scaled one is off by a rounding error; a hundredth of a pixel absorbs it.
      element.style.setProperty("--fit", full - room > 0.01 && room > 0 ? String(room / full) : "1");
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    return () => observer.disconnect();
  }, [text]);
  return ref;
}
