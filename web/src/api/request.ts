import { apiOrigin, defaultTimeoutMs } from "../config/constants";
import { httpFetch } from "../native/http";
import type { HeaderList } from "../native/httpCommands";
import { ApiError } from "./apiError";

export interface ApiRequestOptions {
  method?: string;
  accessToken?: string | null;
  jsonBody?: unknown;
  timeoutMs?: number;
}

function errorCodeOf(bodyText: string): string | undefined {
  try {
    const code: unknown = (JSON.parse(bodyText) as { error?: { code?: unknown } } | null)?.error?.code;
    return typeof code === "string" && code !== "" ? code : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Sends one request to the API origin and answers the body text of a 2xx answer. The time-out covers
 * the whole call, reading the body included, and cancels the request when it fires. Never retries.
 */
export async function apiRequest(path: string, options: ApiRequestOptions = {}): Promise<string> {
  const { method = "GET", accessToken, jsonBody, timeoutMs = defaultTimeoutMs } = options;
  const headers: HeaderList = [["accept", "application/json"]];
  if (accessToken) headers.push(["authorization", `Bearer ${accessToken}`]);
  const hasBody = jsonBody !== undefined;
  if (hasBody) headers.push(["content-type", "application/json; charset=utf-8"]);

  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException(`${method} ${path} timed out`, "TimeoutError")),
    timeoutMs,
  );
  try {
    const response = await httpFetch(apiOrigin + path, {
      method,
      headers,
      body: hasBody ? JSON.stringify(jsonBody) : null,
      signal: controller.signal,
    });
    const text = await response.text();
    if (!response.ok) {
      throw new ApiError(errorCodeOf(text) ?? `HTTP_${response.status}`, response.status);
    }
    return text;
  } finally {
    clearTimeout(timer);
  }
}

export async function apiRequestJson<T>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  return JSON.parse(await apiRequest(path, options)) as T;
}
