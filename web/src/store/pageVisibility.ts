/** True while the page is shown; a page without a document (no window around it) counts as hidden. */
export function isPageVisible(): boolean {
  return globalThis.document?.visibilityState === "visible";
}
