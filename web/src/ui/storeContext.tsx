import { createContext, useContext, type ReactNode } from "react";
import type { ClientState } from "../store/clientStore";
import { useClientStore } from "../store/useClientStore";
import type { AppStore } from "./storeOperations";

const StoreContext = createContext<AppStore | null>(null);

export function StoreProvider({ store, children }: { store: AppStore; children: ReactNode }) {
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

/** The store whose operations the screens call. */
export function useAppStore(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useAppStore outside StoreProvider");
  return store;
}

/** The store's current state; the calling component draws again on every change. */
export function useAppState(): ClientState {
  return useClientStore(useAppStore());
}
