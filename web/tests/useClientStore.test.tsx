// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { ClientStore } from "../src/store/clientStore";
import { clientStore } from "../src/store/store";
import { useClientStore } from "../src/store/useClientStore";

Object.assign(globalThis, { IS_REACT_ACT_ENVIRONMENT: true });

function PhaseView({ store }: { store?: ClientStore }) {
  const state = useClientStore(store);
  return <p>{`${state.phase}|${state.toast ?? "-"}`}</p>;
}

describe("useClientStore", () => {
  it("renders the current state and renders again on every change", async () => {
    const store = new ClientStore();
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<PhaseView store={store} />));
    expect(host.textContent).toBe("idle|-");

    await act(async () => store.set({ phase: "connecting", toast: "正在连接" }));
    expect(host.textContent).toBe("connecting|正在连接");

    await act(async () => root.unmount());
    expect(store.listeners.size).toBe(0);
  });

  it("reads the page's one store when no store is given", async () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<PhaseView />));
    await act(async () => clientStore.set({ phase: "failed" }));
    expect(host.textContent).toBe("failed|-");
    await act(async () => root.unmount());
  });
});
