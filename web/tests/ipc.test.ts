import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../src/native/ipc";
import { FakeBridge } from "./support/fakeBridge";

afterEach(() => FakeBridge.uninstall());

describe("native events", () => {
  it("delivers tray-disconnect to its listeners until they unsubscribe", async () => {
    const bridge = new FakeBridge().install();
    const handler = vi.fn();
    const other = vi.fn();
    const unsubscribe = await listen("tray-disconnect", handler);
    await listen("something-else", other);

    bridge.emit("tray-disconnect", null);
    unsubscribe();
    bridge.emit("tray-disconnect", null);

    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(null);
    expect(other).not.toHaveBeenCalled();
  });

  it("fails the subscription when the shell refuses it or has no bridge", async () => {
    await expect(listen("tray-disconnect", () => undefined)).rejects.toBe("native bridge unavailable");
    const bridge = new FakeBridge().install();
    bridge.listen = () => Promise.reject("event.listen not allowed");
    await expect(listen("tray-disconnect", () => undefined)).rejects.toBe("event.listen not allowed");
  });
});

describe("invoke", () => {
  it("passes an empty argument object when a command takes none", async () => {
    const bridge = new FakeBridge().install();
    bridge.commands.set("session_read", () => null);
    await expect(invoke("session_read")).resolves.toBeNull();
    expect(bridge.calls).toEqual([{ command: "session_read", args: {} }]);
  });

  it("rejects with the shell's not-found error for an unknown command", async () => {
    new FakeBridge().install();
    await expect(invoke("no_such_command")).rejects.toBe("command no_such_command not found");
  });
});
