// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { initialAuthState, type ClientState } from "../../src/store/clientStore";
import { App } from "../../src/ui/App";
import { AccountPage } from "../../src/ui/account/AccountPage";
import { ContentHeader } from "../../src/ui/frame/ContentHeader";
import { ModalDialog } from "../../src/ui/frame/ModalDialog";
import { PrimaryButton } from "../../src/ui/frame/PrimaryButton";
import { CodeForm } from "../../src/ui/login/CodeForm";
import { LoginWindow } from "../../src/ui/login/LoginWindow";
import { PaymentPanel } from "../../src/ui/membership/PaymentPanel";
import { defaultPlanRows, type PlanRow } from "../../src/store/plans";
import { FakeBridge } from "../support/fakeBridge";
import { account, FakeStore, renderWithStore } from "../support/fakeStore";

afterEach(() => {
  cleanup();
  FakeBridge.uninstall();
});

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey });

describe("modal surfaces and the keyboard", () => {
  function DialogOpener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          打开
        </button>
        {open ? (
          <ModalDialog title="退出登录" onClose={() => setOpen(false)}>
            <button type="button">取消</button>
            <button type="button" disabled>
              不可用
            </button>
            <button type="button">退出</button>
          </ModalDialog>
        ) : null}
      </>
    );
  }

  it("a dialog takes the focus, keeps Tab and Shift+Tab inside and gives the focus back when it goes", () => {
    render(<DialogOpener />);
    const opener = screen.getByRole("button", { name: "打开" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "退出登录" });
    expect(document.activeElement).toBe(dialog);

    tab(true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "退出" }));
    tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "关闭" }));
    tab(true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "退出" }));
    // A press on the surround drops the focus to the page; Tab brings it back into the dialog.
    (document.activeElement as HTMLElement).blur();
    tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "关闭" }));

    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    tab();
    expect(document.activeElement).toBe(opener);
  });

  it("the sign-in window takes the focus from the orb, never lets Tab reach it, and gives it back", () => {
    const store = new FakeStore();
    render(<App store={store} />);
    const orb = screen.getByRole("button", { name: "点击连接" });
    orb.focus();
    act(() => store.setShowLogin(true));
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "登录" }));
    tab(true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "《隐私政策》" }));
    tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "关闭登录窗口" }));
    act(() => store.setShowLogin(false));
    expect(document.activeElement).toBe(orb);
  });

  it.each<[string, Partial<ClientState>, (store: FakeStore) => void]>([
    ["the sign-in window", {}, (store) => act(() => store.setShowLogin(true))],
    [
      "a dialog placed by a page beside the open sidebar",
      { account: account() },
      () => {
        fireEvent.click(screen.getByRole("button", { name: "展开导航" }));
        fireEvent.click(screen.getByText("l****i@example.com"));
        fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
      },
    ],
  ])("%s leaves the window behind it inert while open, the notices aside", (_, state, open) => {
    const store = new FakeStore({ toast: "已复制", ...state });
    render(<App store={store} />);
    const behind = ["最小化窗口", "关闭窗口", "主导航"];
    const inert = () =>
      behind.map((name) => screen.getByRole(name === "主导航" ? "navigation" : "button", { name, hidden: true }).closest("[inert]") !== null);
    open(store);
    const dialog = screen.getByRole("dialog");
    expect(inert()).toEqual([true, true, true]);
    expect(dialog.closest("[inert]")).toBeNull();
    expect(screen.getByText("已复制").closest("[inert]")).toBeNull();

    act(() => store.set({ showLogin: false }));
    if (screen.queryByRole("dialog")) fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    // The closed sidebar stays out of reach as before; the open one comes back.
    const sidebarClosed = screen.queryByRole("button", { name: "展开导航" }) !== null;
    expect(inert()).toEqual([false, false, sidebarClosed]);
  });

  it("takes nothing out of the closed sidebar's reach by keyboard until it opens", () => {
    render(<App store={new FakeStore()} />);
    const nav = () => screen.getByRole("navigation", { name: "主导航", hidden: true });
    expect(nav().closest("[inert]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "展开导航" }));
    expect(nav().closest("[inert]")).toBeNull();
  });

  it("rings the back button on keyboard focus only, with nothing cancelling the ring", () => {
    renderWithStore(
      new FakeStore(),
      <ContentHeader showBack sidebarOpen={false} onBack={() => undefined} onOpenProfile={() => undefined} />,
    );
    const classes = screen.getByRole("button", { name: "返回上一页" }).className.split(" ");
    expect(classes).toEqual(
      expect.arrayContaining(["focus-visible:outline-2", "focus-visible:outline-offset-2", "focus-visible:outline-[#14b866]"]),
    );
    expect(classes.filter((name) => name.startsWith("outline") || name.startsWith("focus:"))).toEqual([]);
  });
});

/** Classes of a button and its contents that change its look under the pointer or while pressed. */
function pointerReactions(button: HTMLElement): string[] {
  const elements = [button, ...button.querySelectorAll("*")];
  return elements
    .flatMap((element) => (element.getAttribute("class") ?? "").split(/\s+/))
    .filter((name) => /(^|:)(hover|active|group-hover):/.test(name));
}

describe("disabled buttons", () => {
  const plan = defaultPlanRows()[0] as PlanRow;

  it.each<[string, () => void]>([
    [
      "sign-in methods while the browser sign-in runs",
      () => renderWithStore(new FakeStore({ showLogin: true, auth: { ...initialAuthState(), phase: "waitingBrowser" } }), <LoginWindow />),
    ],
    [
      "the e-mail form while the code is sent",
      () => {
        const store = new FakeStore({ showLogin: true, auth: { ...initialAuthState(), phase: "sendingCode" } });
        renderWithStore(store, <LoginWindow />);
        fireEvent.click(screen.getByRole("button", { name: "邮箱" }));
      },
    ],
    [
      "the resend button during its count-down, and the code form's buttons",
      () =>
        renderWithStore(
          new FakeStore({ auth: { ...initialAuthState(), email: "lin@example.com", phase: "verifying" } }),
          <CodeForm inputRef={{ current: null }} countdown={42} verifying canVerify={false} onResend={() => undefined} />,
        ),
    ],
    ["the payment QR button before its code", () => renderWithStore(new FakeStore({ account: account() }), <PaymentPanel plan={plan} />)],
    ["the account page's buttons without an account", () => renderWithStore(new FakeStore(), <AccountPage />)],
    ["a primary button that is not enabled", () => render(<PrimaryButton text="访问官网" enabled={false} onClick={() => undefined} />)],
  ])("%s react to neither pointer nor press", (_, arrange) => {
    arrange();
    const disabled = screen.getAllByRole("button").filter((button) => (button as HTMLButtonElement).disabled);
    expect(disabled.length).toBeGreaterThan(0);
    for (const button of disabled) {
      expect({ button: button.textContent, reactions: pointerReactions(button).filter((name) => !/^(group-)?enabled:/.test(name)) }).toEqual({
        button: button.textContent,
        reactions: [],
      });
    }
  });

  it("keep their reactions while enabled", () => {
    renderWithStore(new FakeStore({ showLogin: true }), <LoginWindow />);
    expect(pointerReactions(screen.getByRole("button", { name: "邮箱" }))).toEqual([
      "enabled:hover:text-[#0e9f52]",
      "group-enabled:group-hover:bg-[#eef7f1]",
    ]);
  });
});
