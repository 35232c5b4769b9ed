// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { envSiteOrigin } from "../../src/config/constants";
import { initialAuthState, type AuthState, type ClientState } from "../../src/store/clientStore";
import { LoginWindow } from "../../src/ui/login/LoginWindow";
import { FakeStore, renderWithStore } from "../support/fakeStore";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(state: Partial<ClientState> = {}) {
  const store = new FakeStore({ showLogin: true, ...state });
  const view = renderWithStore(store, <LoginWindow />);
  return { store, view };
}

function auth(fields: Partial<AuthState>): AuthState {
  return { ...initialAuthState(), ...fields };
}

/** Count-down steps are chained one second at a time, so time passes one second per act. */
function tick(seconds: number) {
  for (let i = 0; i < seconds; i += 1) act(() => vi.advanceTimersByTime(1_000));
}

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("sign-in window: QR view", () => {
  it("starts the QR loop on showing, follows the page's visibility and stops on closing", () => {
    const { store, view } = show();
    expect(store.startQrLogin).toHaveBeenCalledTimes(1);
    setVisibility("hidden");
    expect(store.stopQrLogin).toHaveBeenCalledTimes(1);
    setVisibility("visible");
    expect(store.startQrLogin).toHaveBeenCalledTimes(2);
    view.unmount();
    expect(store.stopQrLogin).toHaveBeenCalledTimes(2);
    setVisibility("hidden");
    expect(store.stopQrLogin).toHaveBeenCalledTimes(2);
    setVisibility("visible");
  });

  it("draws the QR content as an image only while pending", async () => {
    const { store } = show({ qr: { phase: "pending", content: "https://site.example/q?q=ABC", email: null } });
    const image = await screen.findByAltText("澄舟登录二维码");
    expect(image.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    act(() => store.set({ qr: { phase: "error", content: null, email: null } }));
    expect(screen.queryByAltText("澄舟登录二维码")).toBeNull();
    expect(screen.getByText("二维码加载失败，点击重试")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "二维码加载失败，点击重试" }));
    expect(store.startQrLogin).toHaveBeenCalledTimes(2);
  });

  it("names the QR button by the message it shows, and by the code once the image is there", async () => {
    const { store } = show({ qr: { phase: "loading", content: null, email: null } });
    expect(screen.getByRole("button", { name: "正在生成二维码…" })).toBeTruthy();
    act(() => store.set({ qr: { phase: "error", content: null, email: null } }));
    expect(screen.getByRole("button", { name: "二维码加载失败，点击重试" })).toBeTruthy();
    act(() => store.set({ qr: { phase: "pending", content: "https://site.example/q?q=ABC", email: null } }));
    await screen.findByAltText("澄舟登录二维码");
    expect(screen.getByRole("button", { name: "扫码登录二维码" })).toBeTruthy();
  });

  it("shows the placeholder while the session is made", () => {
    show({ qr: { phase: "loading", content: null, email: null } });
    expect(screen.getByText("正在生成二维码…")).toBeTruthy();
  });

  it("starts the browser sign-ins and disables every method while one runs, showing its failure", () => {
    const { store } = show();
    fireEvent.click(screen.getByRole("button", { name: "Google" }));
    fireEvent.click(screen.getByRole("button", { name: "Apple" }));
    expect(store.startSocialLogin.mock.calls).toEqual([["google"], ["apple"]]);
    act(() => store.set({ auth: auth({ phase: "waitingBrowser" }) }));
    for (const name of ["Apple", "Google", "邮箱"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    act(() => store.set({ auth: auth({ phase: "idle", errorText: "Google 登录验证失败，请重试" }) }));
    expect(screen.getByText("Google 登录验证失败，请重试")).toBeTruthy();
  });

  it("shows who signed in after a scan", () => {
    show({ qr: { phase: "succeeded", content: null, email: "lin.wei@example.com" } });
    expect(screen.getByText("已登录")).toBeTruthy();
    expect(screen.getByText("lin.wei@example.com")).toBeTruthy();
  });

  it("closes through the store and opens the terms and privacy pages of the environment's site", () => {
    const { store } = show();
    fireEvent.click(screen.getByRole("button", { name: "《用户服务协议》" }));
    fireEvent.click(screen.getByRole("button", { name: "《隐私政策》" }));
    expect(store.ipc.openExternal.mock.calls).toEqual([[`${envSiteOrigin}/terms`], [`${envSiteOrigin}/privacy`]]);
    fireEvent.click(screen.getByRole("button", { name: "关闭登录窗口" }));
    expect(store.getSnapshot().showLogin).toBe(false);
  });
});

describe("sign-in window: e-mail and code", () => {
  function openEmailForm(state: Partial<ClientState> = {}) {
    const shown = show(state);
    fireEvent.click(screen.getByRole("button", { name: "邮箱" }));
    return shown;
  }

  it("gives the e-mail field the focus when the method is chosen by keyboard", () => {
    show();
    const method = screen.getByRole("button", { name: "邮箱" });
    method.focus();
    // Enter or Space on a focused button clicks it.
    fireEvent.click(method);
    expect(document.activeElement).toBe(screen.getByLabelText("邮箱地址"));
  });

  it("edits the address through the store and clears the error", () => {
    const { store } = openEmailForm({ auth: auth({ errorText: "请输入有效的邮箱地址" }) });
    fireEvent.change(screen.getByLabelText("邮箱地址"), { target: { value: "Lin@Example.com" } });
    expect(store.getSnapshot().auth).toMatchObject({ email: "Lin@Example.com", errorText: null });
  });

  it("starts the 60 s count-down only for a valid address, also when the request fails", () => {
    vi.useFakeTimers();
    const { store } = openEmailForm({ auth: auth({ email: "lin@" }) });
    fireEvent.click(screen.getByRole("button", { name: "下一步 发送验证码" }));
    expect(store.sendLoginCode).toHaveBeenCalledTimes(1);
    act(() => store.set({ auth: auth({ email: "lin@example.com", phase: "codeSent" }) }));
    expect(screen.getByRole("button", { name: "重新发送验证码" })).toBeTruthy();

    act(() => store.set({ auth: auth({ email: "lin@example.com" }) }));
    fireEvent.keyDown(screen.getByLabelText("邮箱地址"), { key: "Enter" });
    expect(store.sendLoginCode).toHaveBeenCalledTimes(2);
    act(() => store.set({ auth: auth({ email: "lin@example.com", phase: "idle", errorText: "发送失败" }) }));
    tick(2);
    act(() => store.set({ auth: auth({ email: "lin@example.com", phase: "codeSent" }) }));
    const resend = screen.getByRole("button", { name: "重新发送（58 秒）" }) as HTMLButtonElement;
    expect(resend.disabled).toBe(true);
    tick(58);
    expect((screen.getByRole("button", { name: "重新发送验证码" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("does nothing on send while a code request runs", () => {
    const { store } = openEmailForm({ auth: auth({ email: "lin@example.com", phase: "sendingCode" }) });
    expect(screen.getByRole("button", { name: "发送中…" })).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText("邮箱地址"), { key: "Enter" });
    expect(store.sendLoginCode).not.toHaveBeenCalled();
  });

  it("keeps only digits, at most six, and verifies at the sixth", () => {
    const { store } = show({ auth: auth({ email: "lin@example.com", phase: "codeSent" }) });
    const input = screen.getByLabelText("6 位数字验证码");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "12a 3" } });
    expect(store.getSnapshot().auth.code).toBe("123");
    expect((screen.getByRole("button", { name: "验证并登录" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(store.verifyLoginCode).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: "1234567" } });
    expect(store.getSnapshot().auth.code).toBe("123456");
    expect(store.verifyLoginCode).toHaveBeenCalledTimes(1);
    const cells = screen.getAllByTestId("otp-cell").map((cell) => cell.textContent);
    expect(cells).toEqual(["1", "2", "3", "4", "5", "6"]);
  });

  it("verifies six digits left after a failed verification with the button and Enter", () => {
    const { store } = show({ auth: auth({ email: "lin@example.com", code: "123456", phase: "codeSent", errorText: "验证码错误或已过期" }) });
    expect(screen.getByText("验证码错误或已过期")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "验证并登录" }));
    fireEvent.keyDown(screen.getByLabelText("6 位数字验证码"), { key: "Enter" });
    expect(store.verifyLoginCode).toHaveBeenCalledTimes(2);
  });

  it("marks the cell of the next digit while the input has the focus, the last with six, none while verifying", () => {
    const { store } = show({ auth: auth({ email: "lin@example.com", code: "12", phase: "codeSent" }) });
    // A cell's mark shows only while the focus is inside the code box, its group (jsdom's :focus-within is stale).
    const marked = () =>
      screen
        .getAllByTestId("otp-cell")
        .map(
          (cell) =>
            cell.className.includes("group-focus-within:border-[#11b764]") &&
            Boolean(cell.closest(".group")?.contains(document.activeElement)),
        );
    const input = screen.getByLabelText("6 位数字验证码");
    expect(document.activeElement).toBe(input);
    expect(marked()).toEqual([false, false, true, false, false, false]);
    act(() => input.blur());
    expect(marked()).toEqual([false, false, false, false, false, false]);
    act(() => input.focus());
    act(() => store.set({ auth: auth({ email: "lin@example.com", code: "123456", phase: "codeSent", errorText: "验证码错误或已过期" }) }));
    expect(marked()).toEqual([false, false, false, false, false, true]);
    act(() => store.set({ auth: auth({ email: "lin@example.com", code: "12", phase: "verifying" }) }));
    expect(marked()).toEqual([false, false, false, false, false, false]);
    expect(screen.getByRole("button", { name: "验证中…" })).toBeTruthy();
  });

  it("goes back from the code form to the e-mail form with the address kept, and from there to the QR view", async () => {
    const { store } = openEmailForm({ auth: auth({ email: "lin@example.com" }) });
    act(() => store.set({ auth: auth({ email: "lin@example.com", code: "12", phase: "codeSent" }) }));
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(store.getSnapshot().auth).toEqual(auth({ email: "lin@example.com", code: "", phase: "idle" }));
    expect((screen.getByLabelText("邮箱地址") as HTMLInputElement).value).toBe("lin@example.com");
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    await waitFor(() => expect(screen.getByText("扫一扫，登录澄舟。")).toBeTruthy());
  });
});
