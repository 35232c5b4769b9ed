import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../src/api/apiError";
import { apiRequest, apiRequestJson } from "../src/api/request";
import { apiOrigin } from "../src/config/constants";
import { httpCommand } from "../src/native/httpCommands";
import { FakeBridge } from "./support/fakeBridge";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
});

afterEach(() => {
  vi.useRealTimers();
  FakeBridge.uninstall();
});

describe("apiRequest", () => {
  it("sends accept always, the bearer only with a token and the content type only with a body", async () => {
    bridge.route = () => ({ body: "{}" });
    await apiRequest("/v1/a");
    await apiRequest("/v1/b", { method: "POST", accessToken: "tok", jsonBody: { n: 1 } });
    await apiRequest("/v1/c", { accessToken: "" });
    await apiRequest("/v1/d", { jsonBody: null });

    expect(bridge.requests.map(({ method, url, headers, body }) => ({ method, url, headers, body }))).toEqual([
      { method: "GET", url: `${apiOrigin}/v1/a`, headers: [["accept", "application/json"]], body: null },
      {
        method: "POST",
        url: `${apiOrigin}/v1/b`,
        headers: [
          ["accept", "application/json"],
          ["authorization", "Bearer tok"],
          ["content-type", "application/json; charset=utf-8"],
        ],
        body: '{"n":1}',
      },
      { method: "GET", url: `${apiOrigin}/v1/c`, headers: [["accept", "application/json"]], body: null },
      {
        method: "GET",
        url: `${apiOrigin}/v1/d`,
        headers: [
          ["accept", "application/json"],
          ["content-type", "application/json; charset=utf-8"],
        ],
        body: "null",
      },
    ]);
  });

  it("answers the body text of a 2xx answer", async () => {
    bridge.route = () => ({ status: 204, body: "vless://a@b:1" });
    await expect(apiRequest("/v1/me/subscription")).resolves.toBe("vless://a@b:1");
  });

  it.each([
    ["a JSON error code", 400, '{"error":{"code":"OTP_INVALID"}}', "OTP_INVALID"],
    ["an HTML body", 502, "<html>Bad gateway</html>", "HTTP_502"],
    ["an empty error code", 502, '{"error":{"code":""}}', "HTTP_502"],
    ["an error code that is not text", 500, '{"error":{"code":42}}', "HTTP_500"],
    ["JSON without error", 401, '{"message":"no"}', "HTTP_401"],
    ["the JSON null", 403, "null", "HTTP_403"],
    ["a redirect status", 302, "", "HTTP_302"],
  ])("turns a non-2xx answer with %s into an ApiError", async (_, status, body, code) => {
    bridge.route = () => ({ status, body });
    const failure = await apiRequest("/v1/x").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ name: "ApiError", code, statusCode: status, message: `[${code}] HTTP ${status}` });
  });

  it("fails a 2xx answer that is not JSON with a parse failure, not an ApiError", async () => {
    bridge.route = () => ({ body: "<html>" });
    const failure = await apiRequestJson("/v1/me").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyntaxError);
  });

  it("cancels the request when its time-out fires, with a failure that is not an ApiError", async () => {
    vi.useFakeTimers();
    bridge.route = () => new Promise(() => undefined);
    const pending = apiRequest("/v1/slow", { timeoutMs: 10_000 }).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(bridge.commandNames()).not.toContain(httpCommand.cancel);
    await vi.advanceTimersByTimeAsync(1);

    const failure = await pending;
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ name: "TimeoutError" });
    expect(bridge.commandNames()).toContain(httpCommand.cancel);
  });

  it("keeps the time-out running while the body is read", async () => {
    vi.useFakeTimers();
    bridge.route = () => ({ body: "a body that never ends", holdBody: true });
    const pending = apiRequest("/v1/slow-body", { timeoutMs: 15_000 }).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(15_000);

    expect(await pending).toMatchObject({ name: "TimeoutError" });
    expect(bridge.commandNames()).toContain(httpCommand.cancelBody);
  });

  it("clears its timer whichever way the call ends", async () => {
    vi.useFakeTimers();
    bridge.route = () => ({ status: 500 });
    await apiRequest("/v1/x").catch(() => undefined);
    bridge.route = () => ({ body: "ok" });
    await apiRequest("/v1/y");
    expect(vi.getTimerCount()).toBe(0);
  });
});
