import type { PricingTable } from "../../api/types";

export type PlanPeriod = "yearly" | "monthly" | "quarterly";

/** What the membership page shows for one plan. */
export interface PlanRow {
  id: PlanPeriod;
  name: string;
  price: string;
  period: string;
  payment: string;
  total: string;
  recommended?: boolean;
}

/** Display order; the rows before any price list has arrived. */
export const defaultPlanRows: readonly PlanRow[] = [
  { id: "yearly", name: "年会员", price: "—", period: "/ 月", payment: "总价 ¥—", total: "—", recommended: true },
  { id: "monthly", name: "月会员", price: "—", period: "/ 月", payment: "总价 ¥—", total: "—" },
  { id: "quarterly", name: "季会员", price: "—", period: "/ 月", payment: "总价 ¥—", total: "—" },
];

const amount = (minor: number) => (minor / 100).toFixed(2);

/**
 * The three rows filled from a price list. A list that lacks one of the plans is not used: the caller
 * keeps the rows it has, so the answer is null then.
 */
export function plansFromPricing(pricing: PricingTable | null): PlanRow[] | null {
  if (!pricing) return [...defaultPlanRows];
  const rows: PlanRow[] = [];
  for (const row of defaultPlanRows) {
    const price = pricing.plans[row.id];
    if (!price) return null;
    const total = amount(price.periodAmountMinor);
    rows.push({ ...row, price: amount(price.monthlyAmountMinor), total, payment: `总价 ${pricing.symbol}${total}` });
  }
  return rows;
}
