import { maskEmail } from "../../store/helpers";
import { isMember } from "../../store/membership";
import { icons } from "../icons";
import { useAppState, useAppStore } from "../storeContext";
import { avatarLetter } from "./avatarLetter";

export function AccountChip({ onOpenProfile }: { onOpenProfile: () => void }) {
  const store = useAppStore();
  const { account, restoringSession } = useAppState();

  if (account && isMember(account.entitlementStatus, account.expiresAt)) {
    return (
      <button
        type="button"
        onClick={onOpenProfile}
        className="flex h-8 items-center gap-2 rounded-full bg-[#f0f4f2] px-2.5 py-1 text-[13px] font-normal text-[#1d1f1e] transition-colors hover:bg-[#e2e7e4]"
      >
        <span className="flex size-6 items-center justify-center rounded-full bg-gradient-to-br from-[#1eb980] to-[#11b764] text-[12px] font-bold text-white">
          {avatarLetter(account.email)}
        </span>
        <span>{maskEmail(account.email)}</span>
        <img src={icons.vipCrown} alt="VIP 会员" className="h-[11px] w-[15px]" />
      </button>
    );
  }
  if (account) {
    return (
      <button
        type="button"
        onClick={onOpenProfile}
        className="flex h-8 items-center gap-2 rounded-full bg-[#ecefec] py-[5px] pl-[5px] pr-3.5 text-[12.5px] font-medium text-[#1d1f1e] transition-colors hover:bg-[#e2e7e4]"
      >
        <span className="flex size-[22px] items-center justify-center rounded-full bg-[#14b866] text-[11.5px] font-bold text-white">
          {avatarLetter(account.email)}
        </span>
        <span>{maskEmail(account.email)}</span>
      </button>
    );
  }
  if (restoringSession) {
    return (
      <div className="flex h-8 items-center gap-2 rounded-full bg-[#ecefec] py-[5px] pl-[5px] pr-3.5 text-[12.5px] font-medium text-[#444746]">
        <span className="size-[22px] animate-spin rounded-full border-2 border-[#d5dbd8] border-t-[#14b866]" />
        <span>恢复登录中</span>
      </div>
    );
  }
  return (
    <button
      type="button"
      onClick={() => store.setShowLogin(true)}
      className="flex h-8 items-center gap-2 rounded-full bg-[#ecefec] py-1 pl-1 pr-3.5 text-[12.5px] font-medium text-[#1d1f1e] transition-colors hover:bg-[#e2e7e4]"
    >
      <span className="flex size-6 items-center justify-center rounded-full bg-[#e0e0e0]">
        <img src={icons.avatarPlaceholder} alt="" className="h-[14px] w-[13px]" />
      </span>
      <span>未登录</span>
    </button>
  );
}
