import {
  httpCommand,
  type FetchAnswer,
  type FetchArgs,
  type FetchReadBodyAnswer,
  type FetchSendAnswer,
  type HeaderList,
} from "./httpCommands";
import { invoke } from "./ipc";

export interface HttpRequestInit {
  method?: string;
  headers?: HeaderList;
  body?: string | null;
  signal?: AbortSignal;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  ok: boolean;
  headers: HeaderList;
  url: string;
  /** Reads the whole body as UTF-8 text; the request's signal still cancels it. Read at most once. */
  text(): Promise<string>;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The request was aborted.", "AbortError");
}

/** Settles like `pending`, unless the signal fires first: then rejects with its reason at once. */
function untilAborted<T>(pending: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return pending;
  if (signal.aborted) return Promise.reject(abortReason(signal));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortReason(signal));
    signal.addEventListener("abort", onAbort, { once: true });
    pending.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

function cancelQuietly(command: string, rid: number): void {
  invoke(command, { rid }).catch(() => undefined);
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function readBody(rid: number, signal: AbortSignal | undefined): Promise<string> {
  const decoder = new TextDecoder("utf-8");
  let text = "";
  for (;;) {
    let piece: FetchReadBodyAnswer;
    try {
      piece = await untilAborted(invoke<FetchReadBodyAnswer>(httpCommand.readBody, { rid }), signal);
    } catch (error) {
      if (signal?.aborted) cancelQuietly(httpCommand.cancelBody, rid);
      throw error;
    }
    text += decoder.decode(base64Bytes(piece.chunk), { stream: !piece.done });
    if (piece.done) return text;
  }
}

/**
 * A `fetch`-shaped request through the shell's HTTP client. The signal cancels the request at any
 * point, the body included; the call then rejects with the signal's reason.
 */
export async function httpFetch(url: string, init: HttpRequestInit = {}): Promise<HttpResponse> {
  const { signal } = init;
  if (signal?.aborted) throw abortReason(signal);
  const args: FetchArgs = {
    url,
    method: init.method ?? "GET",
    headers: init.headers ?? [],
    body: init.body ?? null,
  };
  const { rid } = await invoke<FetchAnswer>(httpCommand.fetch, { ...args });
  let head: FetchSendAnswer;
  try {
    head = await untilAborted(invoke<FetchSendAnswer>(httpCommand.send, { rid }), signal);
  } catch (error) {
    if (signal?.aborted) cancelQuietly(httpCommand.cancel, rid);
    throw error;
  }
  let bodyTaken = false;
  return {
    status: head.status,
    statusText: head.statusText,
    ok: head.status >= 200 && head.status <= 299,
    headers: head.headers,
    url: head.url,
    text() {
      if (bodyTaken) return Promise.reject(new TypeError("The body has already been read."));
      bodyTaken = true;
      return readBody(head.rid, signal);
    },
  };
}
