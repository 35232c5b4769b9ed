export interface Entitlement {
  status: string;
  planCode?: string | null;
  expiresAt?: string | null;
  trialUsedAt?: string | null;
  firstSubscriptionOfferEligible?: boolean | null;
}

export interface UserProfile {
  email: string;
  uid: unknown;
  revenueCatAppUserId: unknown;
  entitlement: Entitlement;
}

export interface VerifiedSession {
  accessToken: string;
  expiresAt: string;
  user: UserProfile;
}

/** The answer of the attempt creation; fields beyond these are kept as they came. */
export interface DesktopAttemptAnswer {
  attemptId: string;
  pollToken: string;
  browserUrl: string;
  pollIntervalMs: number;
  [field: string]: unknown;
}

/** The attempt creation's whole answer, with the PKCE verifier the page made for it. */
export type DesktopAttempt = DesktopAttemptAnswer & { codeVerifier: string };

export interface DesktopAttemptPoll {
  status: string;
  errorCode?: string | null;
  expiresAt: string;
}

export interface QrSession {
  code: string;
  pollSecret: string;
  expiresAt: string;
  pollIntervalMs: number;
}

export type QrPollAnswer = VerifiedSession | { status: string };

export interface PaymentSession {
  id: string;
  status: string;
  mode: string;
}

export interface PaymentCheckout {
  session: PaymentSession;
  pollIntervalMs: number;
  checkoutUrl: string;
  qrDataUrl: string;
}

export interface PlanPrice {
  monthlyAmountMinor: number;
  periodAmountMinor: number;
}

export interface PricingTable {
  symbol: string;
  plans: Partial<Record<"yearly" | "monthly" | "quarterly", PlanPrice>>;
}

export interface DeviceRegistration {
  deviceId: unknown;
  clientUuidReset?: string | null;
}

export interface RulesPack {
  version: unknown;
  mediaDomains: string[];
  mediaIps: string[];
}
