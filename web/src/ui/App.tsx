import { useCallback, useEffect, useLayoutEffect, useState } from "react";
import { fetchPricing } from "../api/endpoints";
import { isMember } from "../store/membership";
import { AccountPage } from "./account/AccountPage";
import { ConnectionPage } from "./connection/ConnectionPage";
import { ContentHeader } from "./frame/ContentHeader";
import { Sidebar } from "./frame/Sidebar";
import { TitleBar } from "./frame/TitleBar";
import { ToastView } from "./frame/ToastView";
import { icons } from "./icons";
import { InvitePage } from "./invite/InvitePage";
import { LoginWindow } from "./login/LoginWindow";
import { MembershipPage } from "./membership/MembershipPage";
import { ProDialog } from "./membership/ProDialog";
import type { SectionId } from "./sections";
import { StoreProvider, useAppState, useAppStore } from "./storeContext";
import type { AppStore } from "./storeOperations";

/** The page's one top-level component; `store` is the page's client store with its operations. */
export function App({ store }: { store: AppStore }) {
  return (
    <StoreProvider store={store}>
      <AppRoot />
    </StoreProvider>
  );
}

// A layout effect: the start-up's first command leaves as the root mounts, not a frame later after the first paint.
function useStartUp() {
  const store = useAppStore();
  useLayoutEffect(() => {
    fetchPricing().catch(() => undefined);
    void store.init();
    const onReturn = () => {
      if (document.visibilityState === "visible") void store.refreshAccountEntitlement();
    };
    document.addEventListener("visibilitychange", onReturn);
    window.addEventListener("focus", onReturn);
    return () => {
      document.removeEventListener("visibilitychange", onReturn);
      window.removeEventListener("focus", onReturn);
    };
  }, [store]);
}

function AppRoot() {
  const store = useAppStore();
  const { ready, account, showLogin, showPaywall } = useAppState();
  const [stack, setStack] = useState<SectionId[]>(["connection"]);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const section = stack[stack.length - 1] ?? "connection";
  useStartUp();

  const navigate = useCallback((target: SectionId) => {
    setStack((current) => (current[current.length - 1] === target ? current : [...current, target]));
  }, []);
  const back = useCallback(() => {
    setStack((current) => (current.length > 1 ? current.slice(0, -1) : ["connection"]));
  }, []);

  useEffect(() => {
    if (showPaywall && account) {
      store.setShowPaywall(false);
      navigate("benefits");
    }
  }, [store, showPaywall, account, navigate]);

  useEffect(() => {
    if (ready && !account && section !== "connection") setStack(["connection"]);
  }, [ready, account, section]);

  if (!ready) {
    return <div className="flex h-full items-center justify-center bg-vpage text-[13px] text-vsecondary">正在启动…</div>;
  }

  let screen;
  if (section === "benefits") screen = <MembershipPage sidebarOpen={sidebarOpen} />;
  else if (section === "share") screen = <InvitePage />;
  else if (section === "profile") screen = <AccountPage />;
  else screen = <ConnectionPage />;

  return (
    <div className="flex h-full flex-col overflow-hidden bg-vpage text-vtext">
      <TitleBar />
      <div className="relative flex min-h-0 flex-1">
        <button
          type="button"
          aria-label={sidebarOpen ? "收起导航" : "展开导航"}
          aria-expanded={sidebarOpen}
          onClick={() => setSidebarOpen((open) => !open)}
          className={`absolute top-[14px] z-40 flex size-[18px] items-center justify-center rounded-[4px] transition-[left,background-color] duration-300 ease-out hover:bg-black/5 ${
            sidebarOpen ? "left-[177px]" : "left-[15px]"
          }`}
        >
          <img src={icons.sidebarToggle} alt="" className="size-[18px]" />
        </button>
        <Sidebar
          open={sidebarOpen}
          section={section}
          onChange={navigate}
          authenticated={account !== null}
          hasMembership={account !== null && isMember(account.entitlementStatus, account.expiresAt)}
          onRequireAuth={() => store.setShowLogin(true)}
        />
        <main className="relative min-w-0 flex-1 overflow-hidden">
          <ContentHeader
            showBack={section !== "connection"}
            sidebarOpen={sidebarOpen}
            onBack={back}
            onOpenProfile={() => navigate("profile")}
          />
          {screen}
        </main>
      </div>
      {showLogin ? <LoginWindow /> : null}
      {showPaywall ? <ProDialog /> : null}
      <ToastView />
    </div>
  );
}
