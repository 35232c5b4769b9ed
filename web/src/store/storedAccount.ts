import type { UserProfile } from "../api/types";

/**
 * The page's copy of the signed-in user, saved whole through `account_save`. An account read back from
 * storage is used as read, unchecked, so every field is typed as whatever JSON value it may hold: readers
 * take text through `textOrNone` and treat anything else as missing.
 */
export interface StoredAccount {
  email: unknown;
  uid: unknown;
  revenueCatAppUserId: unknown;
  entitlementStatus: unknown;
  planCode: unknown;
  expiresAt: unknown;
  trialUsedAt: unknown;
  firstSubscriptionOfferEligible: unknown;
}

export function toStoredAccount(user: UserProfile): StoredAccount {
  const entitlement = user.entitlement;
  return {
    email: user.email,
    uid: user.uid,
    revenueCatAppUserId: user.revenueCatAppUserId,
    entitlementStatus: entitlement.status,
    planCode: entitlement.planCode ?? null,
    expiresAt: entitlement.expiresAt ?? null,
    trialUsedAt: entitlement.trialUsedAt ?? null,
    firstSubscriptionOfferEligible: entitlement.firstSubscriptionOfferEligible ?? false,
  };
}

/** Whether a value read back from storage can stand for an account: a JSON object (its fields go unchecked). */
export function isAccountRecord(value: unknown): value is StoredAccount {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The account's uid as text: the back-end gives it as text or as a number; an empty text or any other value
 * counts as no uid.
 */
export function uidText(uid: unknown): string | null {
  if (typeof uid === "number") return Number.isFinite(uid) ? String(uid) : null;
  return typeof uid === "string" && uid !== "" ? uid : null;
}

/** True when all eight fields are strictly equal; decides whether a re-read account is saved. */
export function sameAccount(a: StoredAccount, b: StoredAccount): boolean {
  return (
    a.email === b.email &&
    a.uid === b.uid &&
    a.revenueCatAppUserId === b.revenueCatAppUserId &&
    a.entitlementStatus === b.entitlementStatus &&
    a.planCode === b.planCode &&
    a.expiresAt === b.expiresAt &&
    a.trialUsedAt === b.trialUsedAt &&
    a.firstSubscriptionOfferEligible === b.firstSubscriptionOfferEligible
  );
}
