import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PricingTable } from "../src/api/types";
import { defaultPlanRows, plansFromPricing } from "../src/store/plans";
import { networkDown, ok, refusal, type Reply } from "./support/fakeBackend";
import {
  advance,
  nonMember,
  settle,
  signIn,
  userProfile,
  useHarness,
} from "./support/storeHarness";

const h = useHarness();
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  h.backend
    .on("POST /v1/me/payment-sessions", (request) => ok(checkout(`ps-${h.backend.count(request.route)}`)))
    .on("GET /v1/me/payment-sessions/*", (request) => ok({ session: { id: request.path.split("/").at(-1), status: "pending", mode: "payment" } }));
});


function checkout(id: string, pollIntervalMs = 2_000) {
  return {
    session: { id, status: "pending", mode: "subscription" },
    pollIntervalMs,
    checkoutUrl: `https://pay.example/${id}`,
    qrDataUrl: "data:image/png;base64,AAAA",
  };
}

const sessionAnswer = (status: string, id = "ps-1"): Reply => ok({ session: { id, status, mode: "subscription" } });
const creations = () => h.backend.count("POST /v1/me/payment-sessions");
const polls = () => h.backend.count("GET /v1/me/payment-sessions/*");

describe("startPaymentCheckout", () => {
  it("without a session opens the sign-in window and sends nothing", async () => {
    await h.store.startPaymentCheckout("yearly");
    expect(h.store.getSnapshot().showLogin).toBe(true);
    expect(h.backend.requests).toEqual([]);
  });

  it("creates a session for the plan, shows it, and publishes each poll's session", async () => {
    signIn(h.store, nonMember());
    void h.store.startPaymentCheckout("quarterly");
    await settle();
    expect(h.backend.sent("POST /v1/me/payment-sessions")[0]).toMatchObject({
      json: { planCode: "velmora_desktop_quarterly" },
      bearer: "token-1",
    });
    const shown = h.store.getSnapshot().paymentCheckout;
    expect(shown).toEqual(checkout("ps-1"));

    await advance(1_999);
    expect(polls()).toBe(0);
    await advance(1);
    expect(h.backend.sent("GET /v1/me/payment-sessions/*")[0]?.path).toBe("/v1/me/payment-sessions/ps-1");
    const updated = h.store.getSnapshot().paymentCheckout;
    expect(updated).not.toBe(shown);
    expect(updated).toEqual({ ...checkout("ps-1"), session: { id: "ps-1", status: "pending", mode: "payment" } });
    h.store.stopPaymentCheckout();
  });

  it("puts the session id into the poll path encoded", async () => {
    signIn(h.store);
    h.backend.script("POST /v1/me/payment-sessions", ok(checkout("a/b c")));
    void h.store.startPaymentCheckout("monthly");
    await advance(2_000);
    expect(h.backend.sent("GET /v1/me/payment-sessions/*")[0]?.path).toBe("/v1/me/payment-sessions/a%2Fb%20c");
    h.store.stopPaymentCheckout();
  });

  it("creation failures back off 3, 6 and 12 s; a success starts the back-off at 3 s again", async () => {
    signIn(h.store);
    h.backend.script(
      "POST /v1/me/payment-sessions",
      networkDown,
      refusal(500, "INTERNAL"),
      refusal(503, "HTTP_503"),
      ok(checkout("ps-4")),
    );
    h.backend.script("GET /v1/me/payment-sessions/*", networkDown);
    void h.store.startPaymentCheckout("yearly");
    await settle();
    const at: number[] = [];
    for (const step of [2_999, 1, 5_999, 1, 11_999, 1]) {
      await advance(step);
      at.push(creations());
    }
    expect(at).toEqual([1, 2, 2, 3, 3, 4]);
    expect(h.store.getSnapshot().paymentCheckout?.session.id).toBe("ps-4");
    expect(warn).toHaveBeenCalledWith("[velmora] 支付二维码生成失败，稍后自动重试", "error sending request: connection refused");

    await advance(2_000); // the poll fails: back-off 3 s, then the interval
    expect(polls()).toBe(1);
    expect(warn).toHaveBeenLastCalledWith("[velmora] 支付状态查询失败，稍后自动重试", "error sending request: connection refused");
    expect(h.store.getSnapshot().paymentCheckout?.session.id).toBe("ps-4");
    await advance(4_999);
    expect(polls()).toBe(1);
    await advance(1);
    expect(polls()).toBe(2);
    h.store.stopPaymentCheckout();
  });

  it("the back-off doubles up to 30 s", async () => {
    signIn(h.store);
    h.backend.on("POST /v1/me/payment-sessions", networkDown);
    void h.store.startPaymentCheckout("yearly");
    await settle();
    for (const wait of [3_000, 6_000, 12_000, 24_000, 30_000, 30_000]) {
      const before = creations();
      await advance(wait - 1);
      expect(creations()).toBe(before);
      await advance(1);
      expect(creations()).toBe(before + 1);
    }
    expect(h.store.getSnapshot().paymentCheckout).toBeNull();
    h.store.stopPaymentCheckout();
  });

  it("a session that ends unpaid clears the QR and a new one for the same plan follows 1 s later", async () => {
    signIn(h.store);
    h.backend.script("GET /v1/me/payment-sessions/*", sessionAnswer("expired"));
    void h.store.startPaymentCheckout("monthly");
    await settle();
    await advance(2_000);
    expect(h.store.getSnapshot().paymentCheckout).toBeNull();
    await advance(999);
    expect(creations()).toBe(1);
    await advance(1);
    expect(creations()).toBe(2);
    expect(h.backend.sent("POST /v1/me/payment-sessions")[1]?.json).toEqual({ planCode: "velmora_desktop_monthly" });
    expect(h.store.getSnapshot().paymentCheckout?.session.id).toBe("ps-2");
    h.store.stopPaymentCheckout();
  });

  it("paid: re-reads the account, saves it, notices once and ends the loop", async () => {
    signIn(h.store, nonMember());
    h.backend.script("GET /v1/me/payment-sessions/*", sessionAnswer("pending"), sessionAnswer("paid"));
    h.backend.on("GET /v1/me", ok({ user: userProfile({ planCode: "velmora_desktop_yearly" }) }));
    const toasts: string[] = [];
    h.store.subscribe(() => {
      const { toast } = h.store.getSnapshot();
      if (toast && toasts.at(-1) !== toast) toasts.push(toast);
    });
    const loop = h.store.startPaymentCheckout("yearly");
    await advance(4_000);
    await loop;
    expect(h.store.getSnapshot()).toMatchObject({
      hasEntitlement: true,
      account: { planCode: "velmora_desktop_yearly" },
      paymentCheckout: { session: { status: "paid" } },
    });
    expect(h.native.account).toMatchObject({ planCode: "velmora_desktop_yearly" });
    expect(toasts).toEqual(["支付成功，会员权益已到账"]);
    expect(h.store.paymentAbort).toBeNull();
    await advance(60_000);
    expect(polls()).toBe(2);
  });

  it("a failed account re-read after payment is retried through the next poll", async () => {
    signIn(h.store, nonMember());
    h.backend.on("GET /v1/me/payment-sessions/*", sessionAnswer("paid"));
    h.backend.script("GET /v1/me", networkDown);
    h.backend.on("GET /v1/me", ok({ user: userProfile() }));
    const loop = h.store.startPaymentCheckout("yearly");
    await advance(2_000);
    expect(h.store.getSnapshot().hasEntitlement).toBe(false);
    await advance(5_000);
    await loop;
    expect(polls()).toBe(2);
    expect(h.store.getSnapshot()).toMatchObject({ hasEntitlement: true, toast: "支付成功，会员权益已到账" });
  });

  it("switching plans ends the first loop; its late answer changes nothing", async () => {
    signIn(h.store);
    const yearlyPoll = h.backend.hold("GET /v1/me/payment-sessions/*");
    const yearly = h.store.startPaymentCheckout("yearly");
    await advance(2_000);
    h.store.stopPaymentCheckout();
    const monthly = h.store.startPaymentCheckout("monthly");
    await settle();
    const shown = h.store.getSnapshot().paymentCheckout;
    expect(shown?.session.id).toBe("ps-2");

    yearlyPoll.resolve(sessionAnswer("paid", "ps-1"));
    await yearly;
    expect(h.store.getSnapshot().paymentCheckout).toBe(shown);
    expect(h.backend.count("GET /v1/me")).toBe(0);
    expect(h.store.paymentAbort).not.toBeNull();
    h.store.stopPaymentCheckout();
    await monthly;
  });

  it("a newer start replaces a running loop without a stop in between", async () => {
    signIn(h.store);
    const first = h.store.startPaymentCheckout("yearly");
    await settle();
    const second = h.store.startPaymentCheckout("monthly");
    await first;
    await advance(2_000);
    expect(h.backend.sent("GET /v1/me/payment-sessions/*").map((request) => request.path)).toEqual([
      "/v1/me/payment-sessions/ps-2",
    ]);
    h.store.stopPaymentCheckout();
    await second;
  });

  it("signing out during a checkout ends the loop and clears the QR", async () => {
    signIn(h.store);
    const loop = h.store.startPaymentCheckout("yearly");
    await settle();
    expect(h.store.getSnapshot().paymentCheckout).not.toBeNull();
    await h.store.logout();
    await loop;
    expect(h.store.getSnapshot().paymentCheckout).toBeNull();
    await advance(60_000);
    expect(polls()).toBe(0);
  });
});

describe("plansFromPricing", () => {
  const pricing = (plans: PricingTable["plans"]): PricingTable => ({ symbol: "US$", plans });
  const full = pricing({
    yearly: { monthlyAmountMinor: 1_999, periodAmountMinor: 23_988 },
    monthly: { monthlyAmountMinor: 2_500, periodAmountMinor: 2_500 },
    quarterly: { monthlyAmountMinor: 2_500, periodAmountMinor: 30_000 },
  });

  it("without a price list gives the default rows, the yearly one recommended", () => {
    expect(plansFromPricing(null)).toEqual([
      { id: "yearly", name: "年会员", price: "—", period: "/ 月", payment: "总价 ¥—", total: "—", recommended: true },
      { id: "monthly", name: "月会员", price: "—", period: "/ 月", payment: "总价 ¥—", total: "—" },
      { id: "quarterly", name: "季会员", price: "—", period: "/ 月", payment: "总价 ¥—", total: "—" },
    ]);
  });

  it("fills price, total and payment line from the list, two decimals, with the list's symbol", () => {
    const rows = plansFromPricing(full);
    expect(rows[2]).toEqual({ id: "quarterly", name: "季会员", price: "25.00", period: "/ 月", payment: "总价 US$300.00", total: "300.00" });
    expect(rows[0]).toMatchObject({ price: "19.99", total: "239.88", recommended: true });
  });

  it.each<[string, PricingTable]>([
    ["a missing plan", pricing({ yearly: full.plans.yearly, monthly: full.plans.monthly })],
    ["an amount that is no number", pricing({ ...full.plans, monthly: { monthlyAmountMinor: "25" as unknown as number, periodAmountMinor: 2_500 } })],
    ["no plans at all", { symbol: "¥" } as PricingTable],
  ])("a list with %s leaves the rows as they were", (_, incomplete) => {
    const current = plansFromPricing(full);
    expect(plansFromPricing(incomplete, current)).toBe(current);
    expect(plansFromPricing(incomplete)).toEqual(defaultPlanRows());
  });
});
