import { useState } from "react";
import { siteOrigin } from "../../config/constants";
import { maskEmail, planLabel } from "../../store/helpers";
import { isMember } from "../../store/membership";
import { uidText } from "../../store/storedAccount";
import { ModalDialog } from "../frame/ModalDialog";
import { useAppState, useAppStore } from "../storeContext";

type Confirmation = "logout" | "delete";

const confirmations: Record<Confirmation, { title: string; text: string; action: string; actionClass: string }> = {
  logout: {
    title: "退出登录",
    text: "确认退出当前账号？退出后可随时重新登录。",
    action: "退出",
    actionClass: "bg-[#11b764] hover:bg-[#0fa95c]",
  },
  delete: {
    title: "注销账号",
    text: "注销后将无法恢复账号资料和登录会话。若仍有有效订阅，请在到期后再注销。",
    action: "确认注销",
    actionClass: "bg-[#d70015] hover:bg-[#c40014]",
  },
};

const pillButton = "h-9 rounded-full text-[13.5px] font-medium transition-colors";
const quietButton = "border border-[#d2d2d7] bg-white text-[#1d1d1f] hover:bg-[#f7f8f7]";
const cardWidth = "ml-4 w-[572px] max-w-[calc(100%-16px)]";

function InfoRow({ title, value }: { title: string; value: string }) {
  return (
    <div className="flex h-[45px] items-center justify-between gap-4 px-[19px]">
      <span className="shrink-0 text-[14px] text-[#1d1d1f]">{title}</span>
      <span className="max-w-[65%] truncate text-right text-[13.5px] text-[#86868b]">{value}</span>
    </div>
  );
}

export function AccountPage() {
  const store = useAppStore();
  const { account, restoringSession } = useAppState();
  const [pending, setPending] = useState<Confirmation | null>(null);
  const member = account !== null && isMember(account.entitlementStatus, account.expiresAt);

  const email = account ? maskEmail(account.email) : restoringSession ? "恢复登录中…" : "未登录";
  const confirm = () => {
    const chosen = pending;
    setPending(null);
    if (chosen === "logout") void store.logout();
    else if (chosen === "delete") void store.deleteAccount();
  };
  const dialog = pending ? confirmations[pending] : null;

  return (
    <div className="h-full overflow-y-auto bg-[#fafcfb]">
      <div className="mx-auto max-w-[630px] pb-12 pt-[84px]">
        <h1 className="text-[27px] font-bold leading-9 tracking-[-0.2px] text-[#1f1f1f]">我的</h1>
        <div className={`mt-[55px] rounded-[10px] border border-[#f5f5f5] bg-white ${cardWidth}`}>
          <InfoRow title="用户名" value={(account && uidText(account.uid)) ?? "—"} />
          <div className="mx-[19px] h-px bg-[#e5e5ea]" />
          <InfoRow title="邮箱" value={email} />
          <div className="mx-[19px] h-px bg-[#e5e5ea]" />
          <InfoRow title="我的订阅" value={member ? planLabel(account?.planCode) : "未订阅"} />
        </div>
        <button
          type="button"
          disabled={!account}
          onClick={() => {
            store.ipc.openExternal(`${siteOrigin}/support`).catch(() => undefined);
          }}
          className={`mt-3.5 flex h-[46px] items-center justify-between rounded-[10px] border border-[#f5f5f5] bg-white px-[19px] text-[14px] text-[#1d1d1f] transition-colors enabled:hover:bg-[#fbfcfb] disabled:cursor-default disabled:text-[#86868b] ${cardWidth}`}
        >
          取消订阅
          <span className="text-[18px] font-semibold text-[#86868b]">›</span>
        </button>
        <div className={`mt-11 flex justify-center gap-3 ${cardWidth}`}>
          {account ? (
            <button type="button" onClick={() => setPending("logout")} className={`w-[104px] ${pillButton} ${quietButton}`}>
              退出登录
            </button>
          ) : (
            <button type="button" onClick={() => store.setShowLogin(true)} className={`w-[104px] ${pillButton} ${quietButton}`}>
              登录账号
            </button>
          )}
          <button
            type="button"
            disabled={!account}
            onClick={() => setPending("delete")}
            className={`w-[104px] border border-[#ffd6d6] bg-[#fff2f2] text-[#d70015] enabled:hover:bg-[#ffe9e9] disabled:cursor-default disabled:opacity-50 ${pillButton}`}
          >
            注销账号
          </button>
        </div>
      </div>
      {dialog ? (
        <ModalDialog title={dialog.title} width={360} onClose={() => setPending(null)}>
          <div className="px-6 pb-5 pt-4">
            <p className="text-[14px] leading-6 text-[#5f6368]">{dialog.text}</p>
            <div className="mt-6 flex justify-end gap-3">
              <button type="button" onClick={() => setPending(null)} className={`min-w-[76px] px-5 ${pillButton} ${quietButton}`}>
                取消
              </button>
              <button type="button" onClick={confirm} className={`min-w-[76px] px-5 text-white ${pillButton} ${dialog.actionClass}`}>
                {dialog.action}
              </button>
            </div>
          </div>
        </ModalDialog>
      ) : null}
    </div>
  );
}
