/** Marks an element that stays reachable while a modal is open: the notices drawn above every dialog. */
export const aboveModalsAttribute = "data-above-modals";

/**
 * Makes the whole document inert except `surface`, its ancestors and elements marked above modals, so that
 * neither the keyboard nor a screen reader's browse mode reaches the screen behind a modal. Returns the undo,
 * which frees only what this call made inert (a part already inert, such as the closed sidebar, stays so).
 */
export function inertOutside(surface: HTMLElement): () => void {
  const made: Element[] = [];
  for (let node: Element = surface; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute("inert") || sibling.hasAttribute(aboveModalsAttribute)) continue;
      sibling.setAttribute("inert", "");
      made.push(sibling);
    }
  }
  return () => {
    for (const element of made) element.removeAttribute("inert");
  };
}
