import { createRoot } from "react-dom/client";
import { App } from "./App";
import type { AppStore } from "./storeOperations";

/** Draws the whole user interface into the page document's element "root". */
export function renderApp(store: AppStore, element: HTMLElement | null = document.getElementById("root")): void {
  if (!element) throw new Error('the page document has no element "root"');
  createRoot(element).render(<App store={store} />);
}
