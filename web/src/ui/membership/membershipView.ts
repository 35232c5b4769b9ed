import type { StoredAccount } from "../../store/storedAccount";
import { parseTime, textOrNone } from "../../store/helpers";

const dayMs = 86_400_000;

/** A membership whose automatic renewal was switched off and that still runs. */
export function isCancelledMembership(account: StoredAccount | null, now: number = Date.now()): boolean {
  if (!account) return false;
  const status = (textOrNone(account.entitlementStatus) ?? "").trim().toLowerCase();
  if (status !== "cancelled" && status !== "canceled") return false;
  return (parseTime(account.expiresAt) ?? 0) > now;
}

/** Whole days left, rounded up, never below 0; null without a readable expiry. */
export function daysLeft(expiresAt: unknown, now: number = Date.now()): number | null {
  const expiry = parseTime(expiresAt);
  if (expiry === null) return null;
  return Math.max(0, Math.ceil((expiry - now) / dayMs));
}

/** The status bar's fill in percent: a 30-day scale held between 8 and 100. */
export function barWidthPercent(days: number | null): number {
  if (days === null) return 100;
  return Math.min(100, Math.max(8, (days / 30) * 100));
}

export function currentPlanLabel(planCode: unknown): string {
  const code = (textOrNone(planCode) ?? "").toLowerCase();
  if (code.includes("year") || code.includes("annual")) return "当前年计划";
  if (code.includes("quarter")) return "当前季度计划";
  if (code.includes("month")) return "当前月计划";
  return "当前会员计划";
}
