/**
 * The HTTP client that the desktop shell lends to the page: five service commands, called through the
 * bridge's `invoke` (native/bridge.ts). Every URL is checked against the shell's HTTP URL scope (the
 * three API origins) before any connection is made; a URL outside it is refused with an error text.
 * Every failure rejects with one error text (a string).
 *
 * One request goes through these steps:
 *   1. "plugin:http|fetch" {url, method, headers, body} → {rid}
 *      Checks the scope, creates the request and answers its request id. `headers` is a list of
 *      [name, value] pairs sent exactly as given, in order; `body` is the request body as UTF-8 text,
 *      or null for none. The shell's defaults apply to redirects, proxy and connections.
 *   2. "plugin:http|fetch_send" {rid} → {status, statusText, headers, url, rid}
 *      Sends the request and resolves once the answer's status line and headers have arrived.
 *      `headers` lists the answer's [name, value] pairs in the order received; `url` is the final URL
 *      after redirects; the answered `rid` is a new id, the body id. The request id cannot be sent
 *      again, but it names the request until its body is finished.
 *      Rejects on a network failure and when the request was cancelled.
 *   3. "plugin:http|fetch_read_body" {rid: body id} → {chunk, done}
 *      Waits for and answers the next bytes of the body: `chunk` is them in standard base64 (with
 *      padding). Every answer with `done` false carries at least one byte; once the whole body has
 *      been read the next answer is {chunk: "", done: true}, after which the body id is released.
 *      Rejects on a network failure and when the body was cancelled.
 * Cancelling:
 *   - "plugin:http|fetch_cancel" {rid: request id} → null
 *      Aborts the request wherever it is, its body included; a pending fetch_send or fetch_read_body
 *      rejects.
 *   - "plugin:http|fetch_cancel_body" {rid: body id} → null
 *      Aborts reading the body and releases the body id; a pending fetch_read_body rejects.
 *   Both answer null also for an id that is unknown or already finished.
 */
export const httpCommand = {
  fetch: "plugin:http|fetch",
  send: "plugin:http|fetch_send",
  readBody: "plugin:http|fetch_read_body",
  cancel: "plugin:http|fetch_cancel",
  cancelBody: "plugin:http|fetch_cancel_body",
} as const;

export type HeaderList = [name: string, value: string][];

export interface FetchArgs {
  url: string;
  method: string;
  headers: HeaderList;
  body: string | null;
}

export interface FetchAnswer {
  rid: number;
}

export interface FetchSendArgs {
  rid: number;
}

export interface FetchSendAnswer {
  status: number;
  statusText: string;
  headers: HeaderList;
  url: string;
  rid: number;
}

export interface FetchReadBodyArgs {
  rid: number;
}

export interface FetchReadBodyAnswer {
  chunk: string;
  done: boolean;
}

export interface FetchCancelArgs {
  rid: number;
}

export interface FetchCancelBodyArgs {
  rid: number;
}
