// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { siteOrigin } from "../../src/config/constants";
import type { ClientState } from "../../src/store/clientStore";
import { AccountPage } from "../../src/ui/account/AccountPage";
import { account, daysFromNow, FakeStore, renderWithStore } from "../support/fakeStore";

afterEach(cleanup);

function show(state: Partial<ClientState>) {
  const store = new FakeStore(state);
  renderWithStore(store, <AccountPage />);
  return store;
}

function rowValue(title: string): string {
  const row = screen.getByText(title).parentElement as HTMLElement;
  return (row.lastChild as HTMLElement).textContent ?? "";
}

describe("account page rows", () => {
  it.each([
    [{ entitlementStatus: "grace", expiresAt: daysFromNow(3), planCode: "velmora_desktop_quarterly" }, "季度会员"],
    [{ entitlementStatus: "grace", expiresAt: daysFromNow(-3), planCode: "velmora_desktop_quarterly" }, "未订阅"],
    [{ entitlementStatus: "active", expiresAt: daysFromNow(3), planCode: null }, "会员"],
    [{ entitlementStatus: "canceled", expiresAt: daysFromNow(3), planCode: "velmora_desktop_monthly" }, "月度会员"],
  ])("membership %j shows %s", (fields, plan) => {
    show({ account: account(fields) });
    expect(rowValue("我的订阅")).toBe(plan);
  });

  it("shows the uid and the masked e-mail, — without a uid", () => {
    show({ account: account({ uid: null }) });
    expect(rowValue("用户名")).toBe("—");
    expect(rowValue("邮箱")).toBe("l****i@example.com");
  });

  it.each([
    [true, "恢复登录中…"],
    [false, "未登录"],
  ])("signed out (restoring %s) shows %s and disables what needs an account", (restoringSession, text) => {
    const store = show({ restoringSession });
    expect(rowValue("邮箱")).toBe(text);
    expect(rowValue("用户名")).toBe("—");
    expect((screen.getByRole("button", { name: /取消订阅/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "注销账号" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "登录账号" }));
    expect(store.getSnapshot().showLogin).toBe(true);
  });
});

describe("account page actions", () => {
  it("opens the support page to cancel, also without membership", () => {
    const store = show({ account: account({ entitlementStatus: "expired" }) });
    fireEvent.click(screen.getByRole("button", { name: /取消订阅/ }));
    expect(store.ipc.openExternal).toHaveBeenCalledWith(`${siteOrigin}/support`);
  });

  it("signs out only after the confirmation, closing the dialog at once", () => {
    const store = show({ account: account() });
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    const dialog = screen.getByRole("dialog", { name: "退出登录" });
    expect(within(dialog).getByText("确认退出当前账号？退出后可随时重新登录。")).toBeTruthy();
    expect(store.logout).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole("button", { name: "退出" }));
    expect(store.logout).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each(["取消", "关闭"])("leaves everything as it was when the deletion is dismissed with %s", (name) => {
    const store = show({ account: account() });
    fireEvent.click(screen.getByRole("button", { name: "注销账号" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "注销账号" })).getByRole("button", { name }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store.deleteAccount).not.toHaveBeenCalled();
  });

  it("deletes the account after its confirmation", () => {
    const store = show({ account: account() });
    fireEvent.click(screen.getByRole("button", { name: "注销账号" }));
    fireEvent.click(screen.getByRole("button", { name: "确认注销" }));
    expect(store.deleteAccount).toHaveBeenCalledTimes(1);
    expect(store.logout).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
