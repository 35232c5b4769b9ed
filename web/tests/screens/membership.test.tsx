// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { siteOrigin } from "../../src/config/constants";
import type { ClientState } from "../../src/store/clientStore";
import { MembershipPage } from "../../src/ui/membership/MembershipPage";
import { barWidthPercent, currentPlanLabel, daysLeft, isCancelledMembership } from "../../src/ui/membership/membershipView";
import { ProDialog } from "../../src/ui/membership/ProDialog";
import { account, daysFromNow, FakeStore, renderWithStore } from "../support/fakeStore";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const hour = 3_600_000;
const day = 24 * hour;

describe("membership figures", () => {
  const now = Date.parse("2026-03-01T00:00:00Z");
  it.each([
    [new Date(now + 3 * day + hour).toISOString(), 4],
    [new Date(now + 2 * hour).toISOString(), 1],
    [new Date(now - day).toISOString(), 0],
    [null, null],
    ["not a date", null],
  ])("expiry %s leaves %s days", (expiresAt, days) => {
    expect(daysLeft(expiresAt, now)).toBe(days);
  });

  it.each([
    [4, (4 / 30) * 100],
    [0, 8],
    [40, 100],
    [null, 100],
  ])("%s days fill %s %% of the bar", (days, width) => {
    expect(barWidthPercent(days)).toBeCloseTo(width, 5);
  });

  it.each([
    ["velmora_annual_plan", "当前年计划"],
    ["VELMORA_DESKTOP_QUARTERLY", "当前季度计划"],
    ["velmora_desktop_monthly", "当前月计划"],
    [null, "当前会员计划"],
  ])("plan %s is labelled %s", (code, label) => {
    expect(currentPlanLabel(code)).toBe(label);
  });

  it("counts a cancelled or canceled membership that still runs, in any case and with blanks", () => {
    expect(isCancelledMembership(account({ entitlementStatus: " Cancelled ", expiresAt: daysFromNow(1) }))).toBe(true);
    expect(isCancelledMembership(account({ entitlementStatus: "canceled", expiresAt: daysFromNow(-1) }))).toBe(false);
    expect(isCancelledMembership(account({ entitlementStatus: "canceled", expiresAt: null }))).toBe(false);
    expect(isCancelledMembership(account({ entitlementStatus: "active" }))).toBe(false);
    expect(isCancelledMembership(null)).toBe(false);
  });
});

describe("Pro dialog", () => {
  it("sends a signed-out user to sign in, and every user to the web site", () => {
    const store = new FakeStore({ showPaywall: true });
    renderWithStore(store, <ProDialog />);
    expect(screen.getByText("Windows 版暂不支持应用内购买")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "访问官网" }));
    expect(store.ipc.openExternal).toHaveBeenCalledWith(siteOrigin);
    fireEvent.click(screen.getByRole("button", { name: "先登录账号" }));
    expect(store.getSnapshot()).toMatchObject({ showPaywall: false, showLogin: true });
  });

  it("offers no sign-in to a signed-in user and closes through its ✕", () => {
    const store = new FakeStore({ showPaywall: true, account: account() });
    renderWithStore(store, <ProDialog />);
    expect(screen.queryByRole("button", { name: "先登录账号" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(store.getSnapshot().showPaywall).toBe(false);
  });
});

function showPage(state: Partial<ClientState>) {
  const store = new FakeStore(state);
  const view = renderWithStore(store, <MembershipPage sidebarOpen={false} />);
  return { store, view };
}

const notMember = () => account({ entitlementStatus: "expired", expiresAt: daysFromNow(-3), firstSubscriptionOfferEligible: true });

describe("membership page: plans", () => {
  it("runs the checkout for the selected plan and replaces it when another card is chosen", () => {
    const { store, view } = showPage({ account: notMember() });
    expect(store.startPaymentCheckout.mock.calls).toEqual([["yearly"]]);
    expect(screen.getByRole("status", { name: "正在生成二维码" })).toBeTruthy();
    const cards = screen.getAllByRole("button", { pressed: false });
    fireEvent.click(cards.find((card) => card.textContent?.includes("月会员")) as HTMLElement);
    expect(store.stopPaymentCheckout).toHaveBeenCalledTimes(1);
    expect(store.startPaymentCheckout.mock.calls).toEqual([["yearly"], ["monthly"]]);
    expect(screen.getByRole("button", { pressed: true }).textContent).toContain("月会员");
    view.unmount();
    expect(store.stopPaymentCheckout).toHaveBeenCalledTimes(2);
  });

  it("shows the default rows before prices arrive and the first-purchase offer", () => {
    showPage({ account: notMember() });
    expect(screen.getByText("首次购买即送 3 天免费时长")).toBeTruthy();
    expect(screen.getAllByText("总价 ¥—")).toHaveLength(3);
    expect(screen.getByText("推荐 · 省23%")).toBeTruthy();
  });

  it("offers the renewal to a user who had a membership", () => {
    showPage({ account: account({ entitlementStatus: "expired", expiresAt: daysFromNow(-3) }) });
    expect(screen.getByText("续费专享礼遇")).toBeTruthy();
    expect(screen.getByText("续费后继续享受全部 VIP 权益")).toBeTruthy();
  });

  it("shows the payment QR code, opens the checkout page and labels a subscription", () => {
    const checkout = {
      session: { id: "ps_1", status: "pending", mode: "subscription" },
      pollIntervalMs: 3000,
      checkoutUrl: "https://pay.example/c/ps_1",
      qrDataUrl: "data:image/png;base64,AAAA",
    };
    const { store } = showPage({ account: notMember(), paymentCheckout: checkout });
    expect(screen.getByRole("region", { name: "扫码订阅" })).toBeTruthy();
    expect(screen.getByAltText("年会员支付二维码").getAttribute("src")).toBe(checkout.qrDataUrl);
    fireEvent.click(screen.getByRole("button", { name: "打开支付页面" }));
    expect(store.ipc.openExternal).toHaveBeenCalledWith(checkout.checkoutUrl);
    expect(screen.getByRole("button", { name: "如何取消?" })).toBeTruthy();
    act(() => store.set({ paymentCheckout: { ...checkout, session: { ...checkout.session, mode: "payment" } } }));
    expect(screen.getByRole("region", { name: "扫码支付" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "联系客服" }));
    expect(store.ipc.openExternal).toHaveBeenLastCalledWith(siteOrigin);
  });

  it("starts no checkout without an account and keeps the QR button disabled", () => {
    const { store } = showPage({});
    expect(store.startPaymentCheckout).not.toHaveBeenCalled();
    expect(screen.getByText("登录后生成支付二维码")).toBeTruthy();
    expect((screen.getByRole("button", { name: "打开支付页面" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("membership page: status", () => {
  it("shows days left and the bar for a member, and leaves the plans behind", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-01T00:00:00Z"));
    const member = account({ planCode: "velmora_desktop_yearly", expiresAt: new Date(Date.now() + 3 * day + hour).toISOString() });
    const { store } = showPage({ account: member, hasEntitlement: true });
    expect(screen.getByText("当前年计划")).toBeTruthy();
    expect(screen.getByText("4")).toBeTruthy();
    expect(screen.getByTestId("days-bar").style.width).toMatch(/^13\.33/);
    expect(screen.getByText("2026-03-04 到期")).toBeTruthy();
    expect(screen.queryByText("自动续费已关闭")).toBeNull();
    expect(store.startPaymentCheckout).not.toHaveBeenCalled();
  });

  it("shows a cancelled membership with the renewal prompt although it gives no access", () => {
    const { store } = showPage({ account: account({ entitlementStatus: "cancelled", expiresAt: daysFromNow(5) }), hasEntitlement: false });
    expect(screen.getByText("自动续费已关闭")).toBeTruthy();
    expect(screen.getByText("继续订阅，保留熟悉的体验")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "继续订阅 →" }));
    expect(store.ipc.openExternal).toHaveBeenCalledWith(siteOrigin);
  });

  it("shows — and 有效期同步中 without an expiry", () => {
    showPage({ account: account({ expiresAt: null }), hasEntitlement: true });
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.getByText("有效期同步中")).toBeTruthy();
    expect(screen.getByTestId("days-bar").style.width).toBe("100%");
  });

  it("switches to the status view when a payment brings membership", () => {
    const { store } = showPage({ account: notMember() });
    act(() => store.set({ account: account(), hasEntitlement: true }));
    expect(screen.getByText("服务仍然有效，", { exact: false })).toBeTruthy();
    expect(store.stopPaymentCheckout).toHaveBeenCalled();
  });
});
