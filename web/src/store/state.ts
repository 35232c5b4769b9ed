import type { PaymentCheckout } from "../api/types";
import type { SubscriptionNode } from "../subscription/parseSubscription";
import type { TunnelMode } from "../tunnel/tunnelModes";
import type { StoredAccount } from "./storedAccount";

export type AuthPhase = "idle" | "sendingCode" | "codeSent" | "verifying" | "openingBrowser" | "waitingBrowser" | "exchanging";

export interface AuthState {
  email: string;
  code: string;
  phase: AuthPhase;
  errorText: string | null;
}

export type QrPhase = "idle" | "loading" | "pending" | "succeeded" | "error";

export interface QrState {
  phase: QrPhase;
  content: string | null;
  email: string | null;
}

export type TunnelPhase = "idle" | "connecting" | "connected" | "disconnecting" | "failed";

export interface ClientState {
  ready: boolean;
  auth: AuthState;
  qr: QrState;
  account: StoredAccount | null;
  hasEntitlement: boolean;
  restoringSession: boolean;
  showLogin: boolean;
  showPaywall: boolean;
  toast: string | null;
  nodes: SubscriptionNode[];
  selectedNodeIndex: number;
  fetchingSubscription: boolean;
  paymentCheckout: PaymentCheckout | null;
  cityHint: string | null;
  fetchingCityHint: boolean;
  phase: TunnelPhase;
  tunnelMode: TunnelMode;
  connectedAt: number | null;
}

export function initialAuthState(): AuthState {
  return { email: "", code: "", phase: "idle", errorText: null };
}

export function initialQrState(): QrState {
  return { phase: "idle", content: null, email: null };
}

export function initialClientState(): ClientState {
  return {
    ready: false,
    auth: initialAuthState(),
    qr: initialQrState(),
    account: null,
    hasEntitlement: false,
    restoringSession: true,
    showLogin: false,
    showPaywall: false,
    toast: null,
    nodes: [],
    selectedNodeIndex: 0,
    fetchingSubscription: false,
    paymentCheckout: null,
    cityHint: null,
    fetchingCityHint: false,
    phase: "idle",
    tunnelMode: "smart",
    connectedAt: null,
  };
}
