import { fitLineAttribute } from "../useSharedFit";
import type { PlanRow } from "../../store/plans";

const fitLine = { [fitLineAttribute]: "" };

interface PlanCardProps {
  plan: PlanRow;
  selected: boolean;
  onClick: () => void;
}

export function PlanCard({ plan, selected, onClick }: PlanCardProps) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={`relative h-[142px] min-w-0 rounded-[15px] bg-white px-3 pb-3 pt-7 text-left transition duration-150 hover:-translate-y-0.5 ${
        selected
          ? "border-2 border-[#16b374] bg-gradient-to-b from-[#ebf8f0] to-[#f5fcf8] shadow-[0_8px_10px_rgba(22,179,116,0.12)]"
          : "border border-[#e3e8e5] hover:border-[#9fdcc0]"
      }`}
    >
      {plan.recommended ? (
        <span className="absolute left-0 top-0 rounded-br-[10px] rounded-tl-[13px] bg-[#16b374] px-2.5 py-1 text-[9px] font-bold text-white">
          推荐 · 省23%
        </span>
      ) : null}
      <p className={`text-center text-[13px] font-semibold ${selected ? "text-[#0f5223]" : "text-[#1d1f1e]"}`}>{plan.name}</p>
      {/*
        In a narrow card (small window, open sidebar, long price) the whole line shrinks instead of wrapping, by the
        factor --fit that the plans view shares between its cards: sign, amount and period keep their proportions.
      */}
      <p className="mt-3 flex h-[29px] justify-center text-[#1f1f1f]">
        <span {...fitLine} className="flex w-max shrink-0 items-end whitespace-nowrap leading-none">
          <span className="mb-[calc(4px*var(--fit,1))] text-[length:calc(13px*var(--fit,1))] font-bold">¥</span>
          <span className="ml-[calc(4px*var(--fit,1))] text-[length:calc(29px*var(--fit,1))] font-semibold tracking-[calc(-0.4px*var(--fit,1))]">
            {plan.price}
          </span>
          <span className="mb-[calc(4px*var(--fit,1))] ml-[calc(4px*var(--fit,1))] text-[length:calc(12px*var(--fit,1))] text-[#444746]">
            {plan.period}
          </span>
        </span>
      </p>
      <p className={`mt-2 text-center text-[10px] ${selected ? "font-medium text-[#0f5223]" : "text-[#747775]"}`}>{plan.payment}</p>
    </button>
  );
}
