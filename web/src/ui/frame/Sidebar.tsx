import { envSiteOrigin, siteOrigin } from "../../config/constants";
import { icons } from "../icons";
import type { SectionId } from "../sections";
import { useAppStore } from "../storeContext";
import { EntryIcon, SidebarEntry } from "./SidebarEntry";

interface SidebarProps {
  open: boolean;
  section: SectionId;
  onChange: (section: SectionId) => void;
  authenticated: boolean;
  hasMembership: boolean;
  onRequireAuth: () => void;
}

export function Sidebar({ open, section, onChange, authenticated, hasMembership, onRequireAuth }: SidebarProps) {
  const store = useAppStore();
  const gated = (target: SectionId) => () => (authenticated ? onChange(target) : onRequireAuth());
  const openPage = (url: string) => () => {
    store.ipc.openExternal(url).catch(() => undefined);
  };

  return (
    <div
      aria-hidden={open ? undefined : true}
      inert={!open}
      className={`relative z-30 h-full shrink-0 overflow-hidden bg-[rgba(238,242,240,0.88)] backdrop-blur-[28px] transition-[width,border-color] duration-300 ease-out ${
        open ? "w-[202px] border-r border-black/[0.07]" : "pointer-events-none w-0 border-r-0"
      }`}
    >
      <div
        className={`w-[202px] pt-[38px] transition-transform duration-300 ease-out ${open ? "translate-x-0" : "-translate-x-full"}`}
      >
        <nav aria-label="主导航" className="px-2.5">
          <SidebarEntry current={section === "connection"} onClick={() => onChange("connection")}>
            <EntryIcon src={icons.navConnection} />
            连接
          </SidebarEntry>
          {hasMembership ? null : (
            <SidebarEntry current={section === "benefits"} onClick={gated("benefits")}>
              <EntryIcon src={icons.navSubscribe} />
              立即订阅
            </SidebarEntry>
          )}
          <div className="mt-[17px] flex h-4 items-center justify-between px-2.5 text-[11.5px] font-semibold text-[#747775]">
            我的
            <img src={icons.groupChevron} alt="" className="size-[13px]" />
          </div>
          <div className="mt-[11px]">
            <SidebarEntry current={section === "share"} onClick={gated("share")}>
              <EntryIcon src={icons.navInvite} />
              邀请好友
            </SidebarEntry>
            <SidebarEntry current={false} onClick={openPage(`${siteOrigin}/support`)}>
              <EntryIcon src={icons.navSupport} />
              在线客服
            </SidebarEntry>
            <SidebarEntry current={false} onClick={openPage(`${envSiteOrigin}/terms`)}>
              <EntryIcon src={icons.navTerms} />
              平台协议
            </SidebarEntry>
            <SidebarEntry current={false} disabled>
              <EntryIcon src={icons.navAbout} />
              关于我们
            </SidebarEntry>
          </div>
        </nav>
      </div>
    </div>
  );
}
