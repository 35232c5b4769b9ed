import { useState } from "react";
import { BenefitList } from "./BenefitList";
import { PaymentPanel } from "./PaymentPanel";
import { PlanCard } from "./PlanCard";
import { useSharedFit } from "../useSharedFit";
import type { PlanPeriod, PlanRow } from "../../store/plans";

interface PlansViewProps {
  compact: boolean;
  firstSubscription: boolean;
  plans: PlanRow[];
}

export function PlansView({ compact, firstSubscription, plans }: PlansViewProps) {
  const [selected, setSelected] = useState<PlanPeriod>("yearly");
  const plan = plans.find((row) => row.id === selected) ?? plans[0];
  // One size for the three prices: the largest at which every card's price line fits.
  const cards = useSharedFit<HTMLDivElement>(plans.map((row) => `${row.price}${row.period}`).join("\n"));

  return (
    <div
      className={`grid min-h-full grid-cols-[minmax(0,1fr)_228px] pb-0 pt-16 ${compact ? "gap-2 px-[23px]" : "gap-8 px-10"}`}
    >
      <div className="min-w-0 pt-[18px]">
        <div className="pl-[18px]">
          <p className="text-[11px] font-medium text-[#0f5223]">{firstSubscription ? "新用户专享礼遇" : "续费专享礼遇"}</p>
          <h1 className="mt-3 whitespace-nowrap text-[27px] font-bold leading-[36.45px] tracking-[-0.2px] text-[#1f1f1f]">
            {firstSubscription ? "首次购买即送 3 天免费时长" : "续费后继续享受全部 VIP 权益"}
          </h1>
        </div>
        <div ref={cards} className="mt-7 grid grid-cols-3 gap-3">
          {plans.map((row) => (
            <PlanCard key={row.id} plan={row} selected={row.id === selected} onClick={() => setSelected(row.id)} />
          ))}
        </div>
        <div className="mt-[60px] border-t border-[#e6ebe8] pt-5">
          <p className="text-[12px] font-medium text-[#0f5223]">VIP 专享权益</p>
          <div className="mt-4">
            <BenefitList compact />
          </div>
        </div>
      </div>
      {plan ? <PaymentPanel plan={plan} /> : null}
    </div>
  );
}
