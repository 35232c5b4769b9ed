import { parseTime } from "./helpers";

const accessStatuses = new Set(["active", "trialing", "grace"]);
const membershipStatuses = new Set([...accessStatuses, "cancelled", "canceled"]);

function holds(
  statuses: Set<string>,
  status: string | null | undefined,
  expiresAt: string | null | undefined,
  now: number,
): boolean {
  if (!status || !statuses.has(status.toLowerCase())) return false;
  const expiry = parseTime(expiresAt);
  return expiry !== null && expiry > now;
}

/** May connect: an access status and an expiry strictly after `now`. */
export function isEntitled(
  status: string | null | undefined,
  expiresAt: string | null | undefined,
  now: number = Date.now(),
): boolean {
  return holds(accessStatuses, status, expiresAt, now);
}

/** Is shown as a member (a cancelled membership still runs until it expires); never gates a connect. */
export function isMember(
  status: string | null | undefined,
  expiresAt: string | null | undefined,
  now: number = Date.now(),
): boolean {
  return holds(membershipStatuses, status, expiresAt, now);
}
