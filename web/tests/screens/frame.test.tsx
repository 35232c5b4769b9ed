// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { envSiteOrigin, siteOrigin } from "../../src/config/constants";
import { createWindowControls, windowControls, windowHandleOf } from "../../src/native/windowControls";
import { AccountChip } from "../../src/ui/frame/AccountChip";
import { avatarLetter } from "../../src/ui/frame/avatarLetter";
import { ModalDialog } from "../../src/ui/frame/ModalDialog";
import { PrimaryButton } from "../../src/ui/frame/PrimaryButton";
import { Sidebar } from "../../src/ui/frame/Sidebar";
import { TitleBar } from "../../src/ui/frame/TitleBar";
import { ToastView } from "../../src/ui/frame/ToastView";
import { FakeBridge } from "../support/fakeBridge";
import { account, daysFromNow, FakeStore, renderWithStore } from "../support/fakeStore";

afterEach(() => {
  cleanup();
  FakeBridge.uninstall();
  vi.restoreAllMocks();
});

describe("avatarLetter", () => {
  it.each([
    ["  lin@example.com", "L"],
    ["zoe@example.com", "Z"],
    ["9nine@example.com", "9"],
    ["   ", "V"],
    ["", "V"],
  ])("%j shows %j", (email, letter) => {
    expect(avatarLetter(email)).toBe(letter);
  });
});

describe("account chip", () => {
  it.each([
    ["CANCELLED", daysFromNow(2), true],
    ["active", daysFromNow(-1), false],
    ["active", "not a date", false],
    ["trialing", daysFromNow(1), true],
  ])("status %s expiring %s shows the member form: %s", (status, expiresAt, member) => {
    const store = new FakeStore({ account: account({ entitlementStatus: status, expiresAt }) });
    renderWithStore(store, <AccountChip onOpenProfile={() => undefined} />);
    expect(screen.queryByAltText("VIP 会员") !== null).toBe(member);
    expect(screen.getByText("l****i@example.com")).toBeTruthy();
  });

  it("opens the profile from a signed-in chip", () => {
    const store = new FakeStore({ account: account() });
    const onOpenProfile = vi.fn();
    renderWithStore(store, <AccountChip onOpenProfile={onOpenProfile} />);
    fireEvent.click(screen.getByRole("button"));
    expect(onOpenProfile).toHaveBeenCalledTimes(1);
  });

  it("shows the restoring form as no control while the stored session is checked", () => {
    const store = new FakeStore({ restoringSession: true });
    renderWithStore(store, <AccountChip onOpenProfile={() => undefined} />);
    expect(screen.getByText("恢复登录中")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("opens the sign-in window from the signed-out chip", () => {
    const store = new FakeStore();
    renderWithStore(store, <AccountChip onOpenProfile={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "未登录" }));
    expect(store.getSnapshot().showLogin).toBe(true);
  });
});

describe("sidebar", () => {
  function renderSidebar(fields: { authenticated: boolean; hasMembership: boolean }) {
    const store = new FakeStore();
    const onChange = vi.fn();
    const onRequireAuth = vi.fn();
    renderWithStore(
      store,
      <Sidebar open section="connection" onChange={onChange} onRequireAuth={onRequireAuth} {...fields} />,
    );
    return { store, onChange, onRequireAuth };
  }

  it("sends a signed-out user to sign in for the gated entries and keeps the section", () => {
    const { onChange, onRequireAuth } = renderSidebar({ authenticated: false, hasMembership: false });
    fireEvent.click(screen.getByRole("button", { name: "邀请好友" }));
    fireEvent.click(screen.getByRole("button", { name: "立即订阅" }));
    expect(onRequireAuth).toHaveBeenCalledTimes(2);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "连接" }));
    expect(onChange).toHaveBeenCalledWith("connection");
  });

  it("opens the gated sections for a signed-in user", () => {
    const { onChange, onRequireAuth } = renderSidebar({ authenticated: true, hasMembership: false });
    fireEvent.click(screen.getByRole("button", { name: "立即订阅" }));
    fireEvent.click(screen.getByRole("button", { name: "邀请好友" }));
    expect(onChange.mock.calls).toEqual([["benefits"], ["share"]]);
    expect(onRequireAuth).not.toHaveBeenCalled();
  });

  it("hides the subscribe entry from members, marks the current one and leaves 关于我们 inert", () => {
    const { onChange } = renderSidebar({ authenticated: true, hasMembership: true });
    expect(screen.queryByRole("button", { name: "立即订阅" })).toBeNull();
    expect(screen.getByRole("button", { name: "连接" }).getAttribute("aria-current")).toBe("page");
    const about = screen.getByRole("button", { name: "关于我们" }) as HTMLButtonElement;
    expect(about.disabled).toBe(true);
    fireEvent.click(about);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("opens the support and terms pages whether signed in or not", () => {
    const { store } = renderSidebar({ authenticated: false, hasMembership: false });
    fireEvent.click(screen.getByRole("button", { name: "在线客服" }));
    fireEvent.click(screen.getByRole("button", { name: "平台协议" }));
    expect(store.ipc.openExternal.mock.calls).toEqual([[`${siteOrigin}/support`], [`${envSiteOrigin}/terms`]]);
  });
});

describe("toast view", () => {
  it("shows the store's notice and nothing without one", () => {
    const store = new FakeStore();
    renderWithStore(store, <ToastView />);
    expect(screen.queryByRole("status")).toBeNull();
    vi.useFakeTimers();
    act(() => store.showToast("已退出登录"));
    expect(screen.getByRole("status").textContent).toBe("已退出登录");
    act(() => vi.advanceTimersByTime(2_500));
    expect(screen.queryByRole("status")).toBeNull();
    vi.useRealTimers();
  });
});

describe("modal dialog and primary button", () => {
  it("closes only through its ✕, not by a press on the surround or Escape", () => {
    const onClose = vi.fn();
    const { container } = render(
      <ModalDialog title="退出登录" width={360} onClose={onClose}>
        <p>正文</p>
      </ModalDialog>,
    );
    fireEvent.click(container.firstChild as Element);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog").style.maxWidth).toBe("360px");
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("is disabled when not enabled", () => {
    const onClick = vi.fn();
    render(<PrimaryButton text="访问官网" enabled={false} onClick={onClick} />);
    fireEvent.click(screen.getByRole("button", { name: "访问官网" }));
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("window controls", () => {
  it("sends each control to the shell's window service for the page's window", async () => {
    const bridge = new FakeBridge().install();
    bridge.metadata = { currentWindow: { label: "tray-main" } };
    const controls = createWindowControls(windowHandleOf(bridge));
    controls.minimize();
    controls.toggleMaximize();
    controls.close();
    controls.pressDragRegion(1);
    controls.pressDragRegion(2);
    controls.pressDragRegion(3);
    await Promise.resolve();
    expect(bridge.calls).toEqual([
      { command: "plugin:window|minimize", args: { label: "tray-main" } },
      { command: "plugin:window|toggle_maximize", args: { label: "tray-main" } },
      { command: "plugin:window|close", args: { label: "tray-main" } },
      { command: "plugin:window|start_dragging", args: { label: "tray-main" } },
      { command: "plugin:window|internal_toggle_maximize", args: { label: "tray-main" } },
    ]);
  });

  it("turns the decorations off once", async () => {
    const bridge = new FakeBridge().install();
    const controls = createWindowControls(windowHandleOf(bridge));
    controls.turnDecorationsOff();
    controls.turnDecorationsOff();
    await Promise.resolve();
    expect(bridge.calls).toEqual([{ command: "plugin:window|set_decorations", args: { label: "main", value: false } }]);
  });

  it("does nothing and shows no error outside the shell, or when the shell refuses", async () => {
    expect(windowHandleOf(undefined)).toBeNull();
    const absent = createWindowControls(null);
    expect(() => absent.close()).not.toThrow();
    const bridge = new FakeBridge().install();
    const refusing = createWindowControls(windowHandleOf(bridge));
    refusing.close();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls.map((call) => call.command)).toEqual(["plugin:window|close"]);
  });

  it("drags from the strip but not from its buttons, and asks for no frame when first drawn", () => {
    const press = vi.spyOn(windowControls, "pressDragRegion");
    const decorations = vi.spyOn(windowControls, "turnDecorationsOff");
    const minimize = vi.spyOn(windowControls, "minimize");
    const { container } = render(<TitleBar />);
    const strip = container.firstChild as HTMLElement;
    fireEvent.mouseDown(strip, { button: 0, detail: 2 });
    fireEvent.mouseDown(strip.firstChild as HTMLElement, { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "最小化窗口" }), { button: 0, detail: 1 });
    fireEvent.mouseDown(strip, { button: 2, detail: 1 });
    expect(press.mock.calls).toEqual([[2], [1]]);
    expect(decorations).toHaveBeenCalledTimes(1);
    expect(strip.getAttribute("data-velmora-drag-region")).toBe("true");
    expect(minimize).not.toHaveBeenCalled();
  });
});

describe("title bar after the window comes back", () => {
  const hoverLooks = () =>
    ["最小化窗口", "最大化窗口", "关闭窗口"].map((name) =>
      screen
        .getByRole("button", { name })
        .className.split(" ")
        .some((item) => item.startsWith("hover:")),
    );
  const hide = () => {
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  const show = () => {
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new Event("focus"));
  };

  afterEach(() => {
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });

  it.each<[string, () => void]>([
    ["hidden to the tray", hide],
    ["left for another window", () => window.dispatchEvent(new Event("blur"))],
  ])("shows no stale hover when %s, until the pointer really moves", (_, goAway) => {
    render(<TitleBar />);
    const minimize = screen.getByRole("button", { name: "最小化窗口" });
    fireEvent.mouseMove(minimize, { clientX: 820, clientY: 20 });
    expect(hoverLooks()).toEqual([true, true, true]);

    act(goAway);
    act(show);
    expect(hoverLooks()).toEqual([false, false, false]);
    // The engine replays the pointer's last known place: that is not the user moving it.
    fireEvent.mouseMove(minimize, { clientX: 820, clientY: 20 });
    expect(hoverLooks()).toEqual([false, false, false]);
    fireEvent.mouseMove(document.body, { clientX: 500, clientY: 300 });
    expect(hoverLooks()).toEqual([true, true, true]);
  });
});
