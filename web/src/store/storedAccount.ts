import type { UserProfile } from "../api/types";

/** The page's copy of the signed-in user, saved whole through `account_save`. */
export interface StoredAccount {
  email: string;
  uid: unknown;
  revenueCatAppUserId: unknown;
  entitlementStatus: string;
  planCode: string | null;
  expiresAt: string | null;
  trialUsedAt: string | null;
  firstSubscriptionOfferEligible: boolean;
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
