import { formatDate, textOrNone } from "../../store/helpers";
import { siteOrigin } from "../../config/constants";
import { useAppStore } from "../storeContext";
import { BenefitList } from "./BenefitList";
import { membershipIcons } from "./membershipIcons";
import { barWidthPercent, currentPlanLabel, daysLeft } from "./membershipView";

interface StatusViewProps {
  compact: boolean;
  planCode: unknown;
  expiresAt: unknown;
  cancelled: boolean;
}

/** A current member's membership: days left, expiry, and a renewal prompt when renewal is off. */
export function StatusView({ compact, planCode, expiresAt, cancelled }: StatusViewProps) {
  const store = useAppStore();
  const days = daysLeft(expiresAt);

  return (
    <div className={`min-h-full pb-7 pt-16 ${compact ? "px-[38px]" : "px-10"}`}>
      <div className={`grid grid-cols-[minmax(0,1fr)_minmax(240px,280px)] items-start ${compact ? "gap-8" : "gap-10"}`}>
        <div>
          {cancelled ? (
            <span className="mb-5 flex w-fit items-center gap-1.5 rounded-full bg-[#fef3e2] px-3 py-1.5 text-[12px] font-semibold text-[#b06000]">
              <img src={membershipIcons.renewalOffClock} alt="" className="size-[14px]" />
              自动续费已关闭
            </span>
          ) : null}
          <h1 className="text-[27px] font-bold leading-[1.35] tracking-[-0.2px] text-[#1f1f1f]">
            服务仍然有效，
            <br />
            可正常使用
          </h1>
          <div className="mt-6">
            <BenefitList />
          </div>
        </div>
        <div>
          <div className="rounded-[18px] border border-[#e2e8e5] bg-white px-6 py-5 shadow-[0_6px_10px_rgba(0,0,0,0.02)]">
            <p className="text-[13px] font-semibold text-[#444746]">{currentPlanLabel(planCode)}</p>
            <p className="mt-3 flex items-end gap-1.5">
              <span className="text-[42px] font-bold leading-none tracking-[-0.8px] text-[#1f1f1f]">{days ?? "—"}</span>
              <span className="mb-1.5 text-[13px] text-[#747775]">天剩余</span>
            </p>
            <div className="mt-5 h-2 rounded-full bg-[#eef2f0]">
              <div
                data-testid="days-bar"
                style={{ width: `${barWidthPercent(days)}%` }}
                className="h-full rounded-full bg-gradient-to-r from-[#1eb980] to-[#f9ab00] transition-[width] duration-300"
              />
            </div>
            <p className="mt-3 text-[12px] text-[#747775]">{textOrNone(expiresAt) ? `${formatDate(expiresAt)} 到期` : "有效期同步中"}</p>
          </div>
          {cancelled ? (
            <>
              <div className="mt-5 flex items-center gap-3 px-1">
                <span className="flex size-[34px] shrink-0 items-center justify-center rounded-[10px] bg-[#e6f4ea]">
                  <img src={membershipIcons.renewBadge} alt="" className="size-[18px]" />
                </span>
                <div>
                  <p className="text-[13px] font-semibold text-[#1f1f1f]">继续订阅，保留熟悉的体验</p>
                  <p className="mt-1 break-keep text-[12px] text-[#747775]">国内应用访问 · 自动智能连接 · VIP 专属客服</p>
                </div>
              </div>
              <button
                type="button"
                onClick={() => {
                  store.ipc.openExternal(siteOrigin).catch(() => undefined);
                }}
                className="mt-5 w-full rounded-full bg-gradient-to-r from-[#28d896] to-[#05b965] px-4 py-3 text-[14px] font-semibold text-white shadow-[0_8px_10px_rgba(10,188,104,0.25)] transition hover:brightness-95 active:scale-[0.98]"
              >
                继续订阅 →
              </button>
            </>
          ) : null}
        </div>
      </div>
      <p className="mt-14 text-center text-[12px] text-[#747775]">到期前仍可正常使用全部 VIP 权益</p>
    </div>
  );
}
