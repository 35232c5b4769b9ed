import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import type { AppStore } from "./storeOperations";

/**
 * Draws the whole user interface into the page document's element "root". The first render runs within the
 * page script itself, so the start-up's first command leaves before the engine's first rendering update rather
 * than a task and a frame later.
 */
export function renderApp(store: AppStore, element: HTMLElement | null = document.getElementById("root")): void {
  if (!element) throw new Error('the page document has no element "root"');
  const root = createRoot(element);
  flushSync(() => root.render(<App store={store} />));
}
