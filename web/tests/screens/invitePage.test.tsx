// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { siteOrigin } from "../../src/config/constants";
import { InvitePage } from "../../src/ui/invite/InvitePage";
import { inviteLink, inviteMailto } from "../../src/ui/invite/inviteLink";
import { account, FakeStore, renderWithStore } from "../support/fakeStore";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("invitation link", () => {
  it("percent-encodes the uid", () => {
    expect(inviteLink("a+b/c d")).toBe(`${siteOrigin}/download?invited_by=a%2Bb%2Fc%20d`);
    expect(inviteLink("u-1_x.y!~*'()")).toBe(`${siteOrigin}/download?invited_by=u-1_x.y!~*'()`);
    expect(inviteLink(42)).toBe(`${siteOrigin}/download?invited_by=42`);
    expect(inviteLink("")).toBeNull();
    expect(inviteLink(undefined)).toBeNull();
  });

  it("mails the link with an empty recipient and everything encoded", () => {
    const link = `${siteOrigin}/download?invited_by=a%2Bb`;
    const mailto = inviteMailto(link);
    expect(mailto.startsWith("mailto:?subject=")).toBe(true);
    const query = new URLSearchParams(mailto.slice("mailto:?".length));
    expect(query.get("subject")).toBe("邀请你使用澄舟 Velmora");
    expect(query.get("body")).toBe(`和我一起轻松访问国内内容：${link}`);
    expect(mailto).toContain(encodeURIComponent("?invited_by=a%2Bb"));
    expect(mailto).not.toMatch(/body=[^&]*\?/);
  });
});

function show(uid: unknown = "a+b") {
  const store = new FakeStore({ account: account({ uid }) });
  renderWithStore(store, <InvitePage />);
  return store;
}

function stubClipboard(writeText: (text: string) => Promise<void>) {
  vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: vi.fn(writeText) } });
  return (navigator.clipboard.writeText as ReturnType<typeof vi.fn>);
}

async function press(name: string) {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
}

describe("invite page", () => {
  it("shows the link without its scheme and copies it whole", async () => {
    const writeText = stubClipboard(() => Promise.resolve());
    const store = show();
    const link = `${siteOrigin}/download?invited_by=a%2Bb`;
    expect(screen.getByText(link.replace("https://", ""))).toBeTruthy();
    await press("复制邀请链接");
    expect(writeText).toHaveBeenCalledWith(link);
    expect(store.getSnapshot().toast).toBe("邀请链接已复制");
    await press("微信");
    expect(writeText).toHaveBeenLastCalledWith(link);
    expect(store.getSnapshot().toast).toBe("邀请链接已复制，可粘贴到微信");
  });

  it("falls back to the document's copy command when the clipboard refuses", async () => {
    stubClipboard(() => Promise.reject(new Error("denied")));
    let copied = "";
    const execCommand = vi.fn(() => {
      copied = (document.activeElement as HTMLTextAreaElement | null)?.value ?? (document.querySelector("textarea")?.value ?? "");
      return true;
    });
    Object.assign(document, { execCommand });
    const store = show();
    await press("复制邀请链接");
    expect(execCommand).toHaveBeenCalledWith("copy");
    expect(copied).toBe(`${siteOrigin}/download?invited_by=a%2Bb`);
    expect(document.querySelector("textarea")).toBeNull();
    expect(store.getSnapshot().toast).toBe("邀请链接已复制");
  });

  it("reports a copy that failed both ways", async () => {
    stubClipboard(() => Promise.reject(new Error("denied")));
    Object.assign(document, { execCommand: vi.fn(() => false) });
    const store = show();
    await press("复制邀请链接");
    expect(store.getSnapshot().toast).toBe("复制失败，请稍后重试");
  });

  it("opens the mail program with the link", () => {
    const store = show();
    fireEvent.click(screen.getByRole("button", { name: "邮件" }));
    expect(store.ipc.openExternal).toHaveBeenCalledWith(inviteMailto(`${siteOrigin}/download?invited_by=a%2Bb`));
  });

  it("offers sign-in for an account without a uid", () => {
    const store = show("");
    expect(screen.getByText("登录后即可生成专属邀请链接，邀请朋友下载并注册。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "登录账号" }));
    expect(store.getSnapshot().showLogin).toBe(true);
  });
});
