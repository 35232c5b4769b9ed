import { parseTime, textOrNone } from "./helpers";

const accessStatuses = new Set(["active", "trialing", "grace"]);
const membershipStatuses = new Set([...accessStatuses, "cancelled", "canceled"]);

function holds(
  statuses: Set<string>,
  status: unknown,
  expiresAt: unknown,
  now: number,
): boolean {
  const text = textOrNone(status);
  if (!text || !statuses.has(text.toLowerCase())) return false;
  const expiry = parseTime(expiresAt);
  return expiry !== null && expiry > now;
}

/** May connect: an access status and an expiry strictly after `now`. */
export function isEntitled(
  status: unknown,
  expiresAt: unknown,
  now: number = Date.now(),
): boolean {
  return holds(accessStatuses, status, expiresAt, now);
}

/** Is shown as a member (a cancelled membership still runs until it expires); never gates a connect. */
export function isMember(
  status: unknown,
  expiresAt: unknown,
  now: number = Date.now(),
): boolean {
  return holds(membershipStatuses, status, expiresAt, now);
}
