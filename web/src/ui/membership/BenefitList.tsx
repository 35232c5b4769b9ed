import { membershipIcons } from "./membershipIcons";

const vipBenefits = ["智选最稳定线路，毫米级访问速度", "3台设备同时在线使用", "VIP专属客服，优先为您解答"];

export function BenefitList({ compact = false }: { compact?: boolean }) {
  return (
    <ul className={`flex flex-col ${compact ? "gap-2.5" : "gap-3"}`}>
      {vipBenefits.map((text) => (
        <li key={text} className="flex items-center gap-2.5">
          <span className="flex size-[22px] shrink-0 items-center justify-center rounded-full bg-[#e6f4ea]">
            <img src={membershipIcons.benefitCheck} alt="" className="size-[13px]" />
          </span>
          <span className={`text-[#444746] ${compact ? "text-[12px]" : "text-[13px]"}`}>{text}</span>
        </li>
      ))}
    </ul>
  );
}
