// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ClientState } from "../../src/store/clientStore";
import { App } from "../../src/ui/App";
import { FakeBridge } from "../support/fakeBridge";
import { account, daysFromNow, FakeStore } from "../support/fakeStore";

afterEach(() => {
  cleanup();
  FakeBridge.uninstall();
});

function show(state: Partial<ClientState> = {}) {
  const store = new FakeStore(state);
  render(<App store={store} />);
  return store;
}

const notMember = () => account({ entitlementStatus: "expired", expiresAt: daysFromNow(-1) });

describe("App root", () => {
  it("shows only the start-up text until the store is ready, and starts the store once", () => {
    const store = show({ ready: false });
    expect(screen.getByText("正在启动…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "关闭窗口" })).toBeNull();
    expect(store.init).toHaveBeenCalledTimes(1);
    act(() => store.set({ ready: true }));
    expect(screen.getByRole("button", { name: "关闭窗口" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "点击连接" })).toBeTruthy();
    expect(store.init).toHaveBeenCalledTimes(1);
  });

  it("re-reads the account when the window gains focus or becomes visible", () => {
    const store = show();
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
    expect(store.refreshAccountEntitlement).toHaveBeenCalledTimes(2);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    expect(store.refreshAccountEntitlement).toHaveBeenCalledTimes(2);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });

  it("toggles the sidebar from its button", () => {
    show();
    const toggle = screen.getByRole("button", { name: "展开导航" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(toggle);
    expect(screen.getByRole("button", { name: "收起导航" }).getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("navigation", { name: "主导航" })).toBeTruthy();
  });

  it("walks the section stack forward and back, hiding the back button on the connection page", () => {
    show({ account: notMember() });
    fireEvent.click(screen.getByRole("button", { name: "展开导航" }));
    fireEvent.click(screen.getByRole("button", { name: "邀请好友" }));
    fireEvent.click(screen.getByRole("button", { name: "邀请好友" }));
    expect(screen.getByText("链接分享")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /l\*{4}i@example\.com/ }));
    expect(screen.getByText("用户名")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "返回上一页" }));
    expect(screen.getByText("链接分享")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "返回上一页" }));
    expect(screen.getByRole("button", { name: "点击连接" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "返回上一页" })).toBeNull();
  });

  it("turns a membership prompt into the membership page for a signed-in user", () => {
    const store = show({ account: notMember() });
    act(() => store.set({ showPaywall: true }));
    expect(store.getSnapshot().showPaywall).toBe(false);
    expect(screen.queryByRole("dialog", { name: "澄舟 Pro" })).toBeNull();
    expect(screen.getByRole("region", { name: "扫码支付" })).toBeTruthy();
  });

  it("shows the Pro dialog and the sign-in window to a signed-out user", () => {
    const store = show();
    act(() => store.set({ showPaywall: true }));
    expect(screen.getByRole("dialog", { name: "澄舟 Pro" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "先登录账号" }));
    expect(screen.queryByRole("dialog", { name: "澄舟 Pro" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "登录" })).toBeTruthy();
    expect(store.startQrLogin).toHaveBeenCalledTimes(1);
  });

  it("returns to the connection page when the account goes", () => {
    const store = show({ account: notMember() });
    fireEvent.click(screen.getByRole("button", { name: /l\*{4}i@example\.com/ }));
    expect(screen.getByText("用户名")).toBeTruthy();
    act(() => store.set({ account: null }));
    expect(screen.getByRole("button", { name: "点击连接" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "返回上一页" })).toBeNull();
  });

  it("fills the plan cards from the price list the root fetched", async () => {
    const bridge = new FakeBridge().install();
    bridge.route = (request) =>
      request.url.endsWith("/v1/pricing")
        ? {
            body: JSON.stringify({
              symbol: "¥",
              plans: {
                yearly: { monthlyAmountMinor: 1250, periodAmountMinor: 15000 },
                monthly: { monthlyAmountMinor: 2500, periodAmountMinor: 2500 },
                quarterly: { monthlyAmountMinor: 1990, periodAmountMinor: 5970 },
              },
            }),
          }
        : { status: 404 };
    const store = show({ account: notMember() });
    act(() => store.set({ showPaywall: true }));
    await waitFor(() => expect(screen.getByText("总价 ¥150.00")).toBeTruthy());
    expect(screen.getByText("12.50")).toBeTruthy();
    expect(bridge.requests.filter((request) => request.url.endsWith("/v1/pricing")).length).toBeGreaterThan(0);
  });

  it("draws every screen for a stored account whose fields are not text", () => {
    const odd = { ...account(), email: { at: "x" }, uid: { toString: 1 }, planCode: 12, firstSubscriptionOfferEligible: "yes" };
    const store = show();
    act(() => store.setAccount(odd));
    fireEvent.click(screen.getByRole("button", { name: "VVIP 会员" }));
    expect(screen.getByText("用户名").nextSibling?.textContent).toBe("—");
    expect(screen.getByText("会员")).toBeTruthy();
    act(() => store.set({ showPaywall: true }));
    expect(screen.getByText("当前会员计划")).toBeTruthy();
    act(() => store.setAccount({ ...odd, entitlementStatus: ["active"] }));
    expect(screen.getByText("续费专享礼遇")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "展开导航" }));
    fireEvent.click(screen.getByRole("button", { name: "邀请好友" }));
    expect(screen.getByRole("button", { name: "登录账号" })).toBeTruthy();
  });
});
