import { useSyncExternalStore } from "react";
import type { ClientState, ClientStore } from "./clientStore";
import { clientStore } from "./store";

/** The store's current state; the calling component re-renders on every change. */
export function useClientStore(store: ClientStore = clientStore): ClientState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}
