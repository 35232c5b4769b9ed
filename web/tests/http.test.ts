import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { httpFetch } from "../src/native/http";
import { httpCommand } from "../src/native/httpCommands";
import { FakeBridge } from "./support/fakeBridge";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
});

afterEach(() => FakeBridge.uninstall());

const url = "https://api.velmora.app/v1/me";

describe("httpFetch", () => {
  it("sends the request through fetch and fetch_send and reassembles the body from its pieces", async () => {
    const body = "澄舟 Velmora — 多字节文本跨越分片边界";
    bridge.pieceSize = 5;
    bridge.route = () => ({ status: 201, statusText: "Created", headers: [["x-id", "7"]], body });

    const response = await httpFetch(url, { method: "POST", headers: [["accept", "application/json"]], body: "{}" });

    expect(bridge.calls[0]).toEqual({
      command: httpCommand.fetch,
      args: { url, method: "POST", headers: [["accept", "application/json"]], body: "{}" },
    });
    expect(bridge.calls[1]?.command).toBe(httpCommand.send);
    expect(response).toMatchObject({ status: 201, statusText: "Created", ok: true, headers: [["x-id", "7"]], url });
    expect(await response.text()).toBe(body);
    expect(bridge.commandNames().filter((name) => name === httpCommand.readBody).length).toBeGreaterThan(3);
  });

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [404, false],
  ])("status %i is ok: %s", async (status, ok) => {
    bridge.route = () => ({ status });
    expect((await httpFetch(url)).ok).toBe(ok);
  });

  it("defaults to GET without headers or body", async () => {
    bridge.route = () => ({ body: "" });
    await (await httpFetch(url)).text();
    expect(bridge.calls[0]?.args).toEqual({ url, method: "GET", headers: [], body: null });
  });

  it("decodes broken UTF-8 as replacement characters", async () => {
    bridge.route = () => ({ body: "" });
    const pieces = [[0x61, 0xff, 0x62, 0xe6], [0xbe], []];
    bridge.invoke = async function (command, args) {
      if (command === httpCommand.readBody) {
        const piece = pieces.shift() ?? [];
        return { chunk: Buffer.from(piece).toString("base64"), done: piece.length === 0 };
      }
      return FakeBridge.prototype.invoke.call(this, command, args);
    };
    // "澄" is E6 BE 84: cut short by the end of the body, its first two bytes become one replacement character.
    expect(await (await httpFetch(url)).text()).toBe("a\uFFFDb\uFFFD");
  });

  it("passes the shell's refusal through unchanged", async () => {
    bridge.invoke = async (command) => {
      if (command === httpCommand.fetch) throw "url not allowed on the configured scope: https://evil.example/";
      return null;
    };
    await expect(httpFetch("https://evil.example/")).rejects.toBe(
      "url not allowed on the configured scope: https://evil.example/",
    );
  });

  it("does not call the shell when the signal has already fired", async () => {
    const controller = new AbortController();
    controller.abort(new Error("gone"));
    await expect(httpFetch(url, { signal: controller.signal })).rejects.toThrow("gone");
    expect(bridge.calls).toEqual([]);
  });

  it("cancels a request whose answer has not come, and fails with the signal's reason at once", async () => {
    bridge.route = () => new Promise(() => undefined);
    const controller = new AbortController();
    const pending = httpFetch(url, { signal: controller.signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const reason = new DOMException("timed out", "TimeoutError");
    controller.abort(reason);

    await expect(pending).rejects.toBe(reason);
    const cancel = bridge.calls.find((call) => call.command === httpCommand.cancel);
    expect(cancel?.args).toEqual({ rid: bridge.calls[1]?.args.rid });
  });

  it("cancels the body when the signal fires while it is read", async () => {
    bridge.route = () => ({ body: "first piece, then nothing", holdBody: true });
    const controller = new AbortController();
    const response = await httpFetch(url, { signal: controller.signal });
    const reading = response.text();
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort();

    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
    expect(bridge.commandNames()).toContain(httpCommand.cancelBody);
    expect(bridge.commandNames()).not.toContain(httpCommand.cancel);
  });

  it("reads a body only once", async () => {
    bridge.route = () => ({ body: "x" });
    const response = await httpFetch(url);
    await response.text();
    await expect(response.text()).rejects.toThrow(TypeError);
  });
});
