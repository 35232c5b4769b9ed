import type { PlanPrice, PricingTable } from "../api/types";

/** The membership periods, in the order the membership page shows them. */
export type PlanPeriod = "yearly" | "monthly" | "quarterly";

export const planPeriods: readonly PlanPeriod[] = ["yearly", "monthly", "quarterly"];

/** The plan code the back-end knows a period by. */
export function planCode(period: PlanPeriod): string {
  return `velmora_desktop_${period}`;
}

/** One plan card of the membership page. */
export interface PlanRow {
  id: PlanPeriod;
  name: string;
  price: string;
  period: string;
  payment: string;
  total: string;
  recommended?: boolean;
}

const planNames: Record<PlanPeriod, string> = { yearly: "年会员", monthly: "月会员", quarterly: "季会员" };

/** The rows shown until a price list arrives; a new list of new objects on every call. */
export function defaultPlanRows(): PlanRow[] {
  return planPeriods.map((id) => ({
    id,
    name: planNames[id],
    price: "—",
    period: "/ 月",
    payment: "总价 ¥—",
    total: "—",
    ...(id === "yearly" ? { recommended: true } : {}),
  }));
}

function isAmount(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function priceOf(pricing: PricingTable, period: PlanPeriod): PlanPrice | null {
  const plan = pricing.plans?.[period];
  return plan && isAmount(plan.monthlyAmountMinor) && isAmount(plan.periodAmountMinor) ? plan : null;
}

const money = (minor: number) => (minor / 100).toFixed(2);

/**
 * The plan rows for a price list. Without a list the default rows; a list that lacks one of the three
 * plans is not used, and `current` (the rows shown so far) comes back unchanged.
 */
export function plansFromPricing(
  pricing: PricingTable | null | undefined,
  current: PlanRow[] = defaultPlanRows(),
): PlanRow[] {
  if (!pricing) return defaultPlanRows();
  const prices = planPeriods.map((period) => priceOf(pricing, period));
  if (prices.some((price) => price === null)) return current;
  return defaultPlanRows().map((row, at) => {
    const price = prices[at] as PlanPrice;
    const total = money(price.periodAmountMinor);
    return { ...row, price: money(price.monthlyAmountMinor), total, payment: `总价 ${pricing.symbol}${total}` };
  });
}
