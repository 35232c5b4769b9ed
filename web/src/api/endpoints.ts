import { pricingCacheLifeMs } from "../config/constants";
import { ApiError } from "./apiError";
import { createPkcePair } from "./pkce";
import { createPricingCache } from "./pricingCache";
import { solveProofOfWork } from "./proofOfWork";
import { apiRequest, apiRequestJson } from "./request";
import type {
  DesktopAttempt,
  DesktopAttemptAnswer,
  DesktopAttemptPoll,
  DeviceRegistration,
  PaymentCheckout,
  PaymentSession,
  PricingTable,
  QrPollAnswer,
  QrSession,
  RulesPack,
  UserProfile,
  VerifiedSession,
} from "./types";

const pollTimeoutMs = 10_000;
const cancelTimeoutMs = 5_000;
const cityTimeoutMs = 5_000;

export type SocialProvider = "google" | "apple";

export async function requestEmailCode(email: string): Promise<void> {
  const pow = await apiRequestJson<{ challenge?: unknown; difficulty?: unknown } | null>("/v1/auth/pow", {
    method: "POST",
    jsonBody: { email },
  });
  const challenge = pow?.challenge;
  const difficulty = pow?.difficulty;
  if (typeof challenge !== "string" || challenge === "" || typeof difficulty !== "number") {
    throw new ApiError("POW_BAD_CHALLENGE", -1);
  }
  const nonce = await solveProofOfWork(challenge, difficulty);
  await apiRequest("/v1/auth/otp", {
    method: "POST",
    jsonBody: { email, powChallenge: challenge, powNonce: nonce },
  });
}

export function verifyEmailCode(email: string, code: string): Promise<VerifiedSession> {
  return apiRequestJson("/v1/auth/verify", { method: "POST", jsonBody: { email, code } });
}

export async function createDesktopAttempt(provider: SocialProvider, platform: string): Promise<DesktopAttempt> {
  const { codeVerifier, codeChallenge } = await createPkcePair();
  const answer = await apiRequestJson<DesktopAttemptAnswer>("/v1/auth/desktop/attempts", {
    method: "POST",
    jsonBody: { provider, platform, codeChallenge },
  });
  return { ...answer, codeVerifier };
}

export function pollDesktopAttempt(attempt: DesktopAttempt): Promise<DesktopAttemptPoll> {
  return apiRequestJson(`/v1/auth/desktop/attempts/${attempt.attemptId}`, {
    accessToken: attempt.pollToken,
    timeoutMs: pollTimeoutMs,
  });
}

export function exchangeDesktopAttempt(attempt: DesktopAttempt): Promise<VerifiedSession> {
  return apiRequestJson(`/v1/auth/desktop/attempts/${attempt.attemptId}/exchange`, {
    method: "POST",
    accessToken: attempt.pollToken,
    jsonBody: { codeVerifier: attempt.codeVerifier },
  });
}

export async function cancelDesktopAttempt(attempt: DesktopAttempt): Promise<void> {
  await apiRequest(`/v1/auth/desktop/attempts/${attempt.attemptId}`, {
    method: "DELETE",
    accessToken: attempt.pollToken,
    timeoutMs: cancelTimeoutMs,
  });
}

export function createQrSession(platform: string): Promise<QrSession> {
  return apiRequestJson("/v1/auth/qr/session", { method: "POST", jsonBody: { platform } });
}

export function pollQrSession(pollSecret: string): Promise<QrPollAnswer> {
  return apiRequestJson("/v1/auth/qr/poll", {
    method: "POST",
    jsonBody: { pollSecret },
    timeoutMs: pollTimeoutMs,
  });
}

export async function cancelQrSession(pollSecret: string): Promise<void> {
  await apiRequest("/v1/auth/qr/session", {
    method: "DELETE",
    jsonBody: { pollSecret },
    timeoutMs: cancelTimeoutMs,
  });
}

export async function fetchMe(token: string): Promise<UserProfile> {
  return (await apiRequestJson<{ user: UserProfile }>("/v1/me", { accessToken: token })).user;
}

/** `payload` is the `device_payload` answer, posted exactly as the native side gave it. */
export function registerDevice(token: string, payload: unknown): Promise<DeviceRegistration> {
  return apiRequestJson("/v1/me/devices", { method: "POST", accessToken: token, jsonBody: payload });
}

export function fetchSubscription(token: string): Promise<string> {
  return apiRequest("/v1/me/subscription", { accessToken: token });
}

export async function logoutSession(token: string): Promise<void> {
  await apiRequest("/v1/me/logout", { method: "POST", accessToken: token });
}

export async function deleteMe(token: string): Promise<void> {
  await apiRequest("/v1/me", {
    method: "DELETE",
    accessToken: token,
    jsonBody: { confirmation: "DELETE_ACCOUNT" },
  });
}

export function createPaymentSession(token: string, planCode: string): Promise<PaymentCheckout> {
  return apiRequestJson("/v1/me/payment-sessions", {
    method: "POST",
    accessToken: token,
    jsonBody: { planCode },
  });
}

export async function fetchPaymentSession(token: string, id: string): Promise<PaymentSession> {
  const answer = await apiRequestJson<{ session: PaymentSession }>(
    `/v1/me/payment-sessions/${encodeURIComponent(id)}`,
    { accessToken: token },
  );
  return answer.session;
}

export async function deletePaymentSessions(token: string): Promise<void> {
  await apiRequest("/v1/me/payment-sessions", { method: "DELETE", accessToken: token });
}

const pricing = createPricingCache(() => apiRequestJson<PricingTable>("/v1/pricing"), pricingCacheLifeMs);

/** The price list, shared by every caller for 5 minutes from the start of a successful request. */
export const fetchPricing = (): Promise<PricingTable> => pricing.fetchPricing();

/** The last price list that arrived, or null before the first; never starts a request. */
export const lastPricing = (): PricingTable | null => pricing.lastPricing();

/** The region name from the back-end, trimmed; null when there is none or the lookup fails. */
export async function fetchCityHint(): Promise<string | null> {
  try {
    const answer = await apiRequestJson<{ city?: unknown } | null>("/v1/geo/city", { timeoutMs: cityTimeoutMs });
    const city = answer?.city;
    return typeof city === "string" ? city.trim() || null : null;
  } catch {
    return null;
  }
}

function textEntries(list: unknown): string[] {
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) throw new TypeError("media list is not a list");
  return list.map((entry: unknown) => {
    if (typeof entry !== "string") throw new TypeError("media entry is not text");
    return entry.trim();
  });
}

/**
 * The media rules pack; null when it cannot be had or names no domain, in which case the caller keeps
 * the rules it has.
 */
export async function fetchRulesPack(): Promise<RulesPack | null> {
  try {
    const answer = await apiRequestJson<{ version?: unknown; media?: { domains?: unknown; ips?: unknown } }>(
      "/v1/rules",
    );
    const media = answer.media;
    if (typeof media !== "object" || media === null) return null;
    const mediaDomains = textEntries(media.domains)
      .map((domain) => domain.toLowerCase())
      .filter((domain) => domain !== "");
    const mediaIps = textEntries(media.ips).filter((range) => range !== "");
    if (mediaDomains.length === 0) return null;
    return { version: answer.version, mediaDomains, mediaIps };
  } catch {
    return null;
  }
}
