import { createPaymentSession, fetchMe, fetchPaymentSession } from "../api/endpoints";
import type { PaymentCheckout } from "../api/types";
import type { ClientStore } from "./clientStore";
import { delayUnlessAborted } from "./helpers";
import { planCode, type PlanPeriod } from "./plans";
import { toStoredAccount } from "./storedAccount";

const firstBackoffMs = 3_000;
const longestBackoffMs = 30_000;
const renewPauseMs = 1_000;

/**
 * The checkout loop for one plan: create a payment session, show its QR code, poll it until it is paid
 * and take over the new membership. A session that ends unpaid is replaced; failures are retried with a
 * back-off shared by creation and polling. A stopped or replaced loop changes nothing any more.
 */
export async function startPaymentCheckout(store: ClientStore, period: PlanPeriod): Promise<void> {
  const token = store.accessToken;
  if (!token || store.getSnapshot().account === null) {
    store.set({ showLogin: true });
    return;
  }
  store.paymentAbort?.abort();
  const controller = new AbortController();
  const { signal } = controller;
  store.paymentAbort = controller;
  const code = planCode(period);
  store.set({ paymentCheckout: null });

  let backoff = firstBackoffMs;
  const backOff = async (diagnostic: string, failure: unknown): Promise<boolean> => {
    console.warn(diagnostic, failure);
    const goOn = await delayUnlessAborted(backoff, signal);
    backoff = Math.min(backoff * 2, longestBackoffMs);
    return goOn;
  };

  let checkout: PaymentCheckout | null = null;
  try {
    while (!signal.aborted) {
      if (checkout === null) {
        try {
          checkout = await createPaymentSession(token, code);
        } catch (failure) {
          if (signal.aborted || !(await backOff("[velmora] 支付二维码生成失败，稍后自动重试", failure))) return;
          continue;
        }
        if (signal.aborted) return;
        backoff = firstBackoffMs;
        store.set({ paymentCheckout: checkout });
      }
      try {
        if (!(await delayUnlessAborted(checkout.pollIntervalMs, signal))) return;
        const session = await fetchPaymentSession(token, checkout.session.id);
        if (signal.aborted) return;
        checkout = { ...checkout, session };
        backoff = firstBackoffMs;
        store.set({ paymentCheckout: checkout });
        if (session.status === "paid") {
          const account = toStoredAccount(await fetchMe(token));
          if (signal.aborted) return;
          store.setAccount(account);
          await store.ipc.accountSave(account);
          if (signal.aborted) return;
          store.showToast("支付成功，会员权益已到账");
          return;
        }
        if (session.status !== "pending") {
          checkout = null;
          store.set({ paymentCheckout: null });
          if (!(await delayUnlessAborted(renewPauseMs, signal))) return;
        }
      } catch (failure) {
        if (signal.aborted || !(await backOff("[velmora] 支付状态查询失败，稍后自动重试", failure))) return;
      }
    }
  } finally {
    if (store.paymentAbort === controller) store.paymentAbort = null;
  }
}

export function stopPaymentCheckout(store: ClientStore): void {
  store.paymentAbort?.abort();
  store.paymentAbort = null;
  store.set({ paymentCheckout: null });
}
