// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ClientState, TunnelPhase } from "../../src/store/clientStore";
import { ConnectionPage } from "../../src/ui/connection/ConnectionPage";
import { timerText } from "../../src/ui/connection/timerText";
import { FakeStore, renderWithStore } from "../support/fakeStore";

const node = { name: "香港 01", uuid: "u", host: "hk.example.net", port: 443, params: {} } as unknown as ClientState["nodes"][number];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T08:00:00Z"));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(state: Partial<ClientState> = {}) {
  const store = new FakeStore(state);
  renderWithStore(store, <ConnectionPage />);
  return store;
}

describe("timerText", () => {
  const start = 1_000_000;
  it.each([
    [null, start, "00:00"],
    [start, start + 59_000, "00:59"],
    [start, start + 60_000, "01:00"],
    [start, start + 100 * 60_000, "100:00"],
    [start, start + (2 * 3600 + 5 * 60 + 3) * 1000, "125:03"],
    [start, start - 5_000, "00:00"],
  ])("connected at %s, now %s reads %s", (connectedAt, now, text) => {
    expect(timerText(connectedAt, now)).toBe(text);
  });
});

describe("connection page", () => {
  it.each<[TunnelPhase, string, string]>([
    ["idle", "未连接", "点击连接"],
    ["connecting", "连接中", "连接中"],
    ["connected", "已连接", "已连接"],
    ["disconnecting", "断开中", "断开中"],
    ["failed", "连接失败", "连接失败"],
  ])("in %s shows the pill %s and names the orb %s", (phase, pill, orb) => {
    show({ phase, connectedAt: phase === "connected" ? Date.now() : null });
    const button = screen.getByRole("button", { name: orb });
    expect(button.className).toContain(`connection-orb--${phase}`);
    expect(button.querySelector(".connection-orb__ring")?.classList.contains("is-spinning")).toBe(
      phase === "connecting" || phase === "disconnecting",
    );
    expect(screen.getAllByText(pill).length).toBeGreaterThan(0);
  });

  it("asks for the region when shown and reads the region line from the store", () => {
    const store = show({ fetchingCityHint: true });
    expect(store.refreshCityHint).toHaveBeenCalledTimes(1);
    expect(screen.getByText("正在识别地区")).toBeTruthy();
    expect(screen.getByTestId("region-spinner")).toBeTruthy();
    act(() => store.set({ fetchingCityHint: false }));
    expect(screen.getByText("当前地区未知")).toBeTruthy();
    expect(screen.queryByTestId("region-spinner")).toBeNull();
    act(() => store.set({ cityHint: "上海" }));
    expect(screen.getByText("上海")).toBeTruthy();
  });

  it("shows the route badge with nodes, except in the failed phase, and turns the spinner during a subscription fetch", () => {
    const store = show({ nodes: [node] });
    expect(screen.getByText("最优路线")).toBeTruthy();
    act(() => store.set({ phase: "failed" }));
    expect(screen.queryByText("最优路线")).toBeNull();
    expect(screen.getByText("连接失败，请重试")).toBeTruthy();
    act(() => store.set({ phase: "idle", nodes: [], fetchingSubscription: true }));
    expect(screen.getByTestId("region-spinner")).toBeTruthy();
  });

  it("advises by mode, and follows a mode change at once", () => {
    const store = show();
    expect(screen.getByText("仅加速大陆方向流量，海外站点不受影响")).toBeTruthy();
    act(() => store.set({ tunnelMode: "global" }));
    expect(screen.getByText("全部流量经加速通道，海外站点可能变慢或不可用")).toBeTruthy();
    act(() => store.set({ phase: "connected", connectedAt: Date.now() }));
    expect(screen.getByText("系统已自动匹配低延迟通道，请放心使用")).toBeTruthy();
  });

  it("toggles the connection from the orb and selects the mode from its button", () => {
    const store = show();
    fireEvent.click(screen.getByRole("button", { name: "点击连接" }));
    fireEvent.click(screen.getByRole("button", { name: "全局模式" }));
    expect(store.toggleConnection).toHaveBeenCalledTimes(1);
    expect(store.selectMode).toHaveBeenCalledWith("global");
  });

  it("counts the connected time every second", () => {
    show({ phase: "connected", connectedAt: Date.now() - 58_000 });
    expect(screen.getByText("00:58")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByText("00:59")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByText("01:00")).toBeTruthy();
  });

  it("describes the connected orb by its running timer, and no other", () => {
    const store = show({ phase: "connected", connectedAt: Date.now() - 58_000 });
    const description = () => {
      const ids = document.querySelector(".connection-orb")?.getAttribute("aria-describedby") ?? null;
      return ids === null ? null : ids.split(" ").map((id) => document.getElementById(id)?.textContent).join(" ");
    };
    expect(description()).toBe("00:58");
    act(() => vi.advanceTimersByTime(1_000));
    expect(description()).toBe("00:59");
    act(() => store.set({ phase: "disconnecting" }));
    expect(description()).toBeNull();
  });

  it("shows the hint bubble once, from 0.9 s to 2 s after connecting", () => {
    const store = show();
    act(() => store.set({ phase: "connected", connectedAt: Date.now() }));
    act(() => vi.advanceTimersByTime(899));
    expect(screen.queryByText("点击停止连接")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByText("点击停止连接")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1_100));
    expect(screen.queryByText("点击停止连接")).toBeNull();
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.queryByText("点击停止连接")).toBeNull();
  });

  it("shows no bubble when the tunnel goes down within 0.9 s", () => {
    const store = show();
    act(() => store.set({ phase: "connected", connectedAt: Date.now() }));
    act(() => vi.advanceTimersByTime(500));
    act(() => store.set({ phase: "disconnecting" }));
    act(() => vi.advanceTimersByTime(2_000));
    expect(screen.queryByText("点击停止连接")).toBeNull();
  });

  it("shows the bubble when opened while already connected", () => {
    show({ phase: "connected", connectedAt: Date.now() - 5_000 });
    act(() => vi.advanceTimersByTime(900));
    expect(screen.getByText("点击停止连接")).toBeTruthy();
  });
});
