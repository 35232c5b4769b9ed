import { useEffect, type RefObject } from "react";
import { inertOutside } from "./inertOutside";

const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function focusablesIn(surface: HTMLElement): HTMLElement[] {
  return [...surface.querySelectorAll<HTMLElement>(focusableSelector)].filter((element) => !element.closest("[inert]"));
}

/**
 * Keyboard focus of a modal surface (which needs tabIndex -1): it takes the focus when it appears, on
 * itself so that Enter starts nothing yet; Tab and Shift+Tab then cycle through its controls and never
 * reach the page behind it, also after a click on its surround has dropped the focus; the rest of the
 * window is inert meanwhile, out of reach of assistive technology too; when it goes, the focus returns to
 * the element that held it before.
 */
export function useModalFocus(surfaceRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const surface = surfaceRef.current;
    if (!surface) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const freeOutside = inertOutside(surface);
    surface.focus({ preventScroll: true });

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const controls = focusablesIn(surface);
      const active = document.activeElement;
      const inside = active instanceof Node && surface.contains(active);
      let target: HTMLElement | undefined;
      if (controls.length === 0) target = surface;
      else if (event.shiftKey && (!inside || active === surface || active === controls[0])) target = controls.at(-1);
      else if (!event.shiftKey && (!inside || active === controls.at(-1))) target = controls[0];
      if (target) {
        event.preventDefault();
        target.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      freeOutside();
      if (before?.isConnected) before.focus({ preventScroll: true });
    };
  }, [surfaceRef]);
}
