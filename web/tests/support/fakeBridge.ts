import type { HeaderList } from "../../src/native/httpCommands";
import { HttpCommandBridge } from "./httpCommandBridge";

export interface FakeRequest {
  method: string;
  url: string;
  headers: HeaderList;
  body: string | null;
}

export interface FakeAnswer {
  status?: number;
  statusText?: string;
  headers?: HeaderList;
  body?: string;
  /** The body's last piece is held back until the body is cancelled. */
  holdBody?: boolean;
}

export type FakeRoute = (request: FakeRequest) => FakeAnswer | Promise<FakeAnswer>;

interface PendingRequest {
  request: FakeRequest;
  sent?: boolean;
  cancel: (reason: string) => void;
  cancelled: Promise<never>;
}

interface PendingBody {
  requestId: number;
  pieces: Uint8Array[];
  hold: boolean;
  cancel: (reason: string) => void;
  cancelled: Promise<never>;
}

function cancellation(): { cancel: (reason: string) => void; cancelled: Promise<never> } {
  let cancel: (reason: string) => void = () => undefined;
  const cancelled = new Promise<never>((_, reject) => {
    cancel = reject;
  });
  cancelled.catch(() => undefined);
  return { cancel, cancelled };
}

/**
 * A stand-in for the shell: answers the program's commands from `commands`, plays the shell's HTTP
 * client over `route` (bodies come back in small base64 pieces, so the page's reassembly is
 * exercised), and delivers events to listeners.
 */
export class FakeBridge extends HttpCommandBridge {
  metadata?: { currentWindow?: { label?: string } };
  readonly requests: FakeRequest[] = [];
  readonly commands = new Map<string, (args: Record<string, unknown>) => unknown>();
  route: FakeRoute = () => ({ status: 404, body: "" });
  pieceSize = 7;
  private nextId = 1;
  private readonly pendingRequests = new Map<number, PendingRequest>();
  private readonly pendingBodies = new Map<number, PendingBody>();
  private readonly listeners: { event: string; handler: (payload: unknown) => void }[] = [];

  commandNames(): string[] {
    return this.calls.map((call) => call.command);
  }

  protected override otherCommand(command: string, args: Record<string, unknown>): unknown {
    const handler = this.commands.get(command);
    if (!handler) throw `command ${command} not found`;
    return handler(args);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const entry = { event, handler };
    this.listeners.push(entry);
    return () => {
      const at = this.listeners.indexOf(entry);
      if (at >= 0) this.listeners.splice(at, 1);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const entry of [...this.listeners]) if (entry.event === event) entry.handler(payload);
  }

  protected fetch(args: Record<string, unknown>): { rid: number } {
    const request: FakeRequest = {
      method: args.method as string,
      url: args.url as string,
      headers: args.headers as HeaderList,
      body: args.body as string | null,
    };
    this.requests.push(request);
    const rid = this.nextId++;
    this.pendingRequests.set(rid, { request, ...cancellation() });
    return { rid };
  }

  protected async send(rid: number): Promise<unknown> {
    const pending = this.pendingRequests.get(rid);
    if (!pending) throw `unknown request ${rid}`;
    if (pending.sent) throw `request ${rid} already sent`;
    pending.sent = true;
    try {
      const answer = await Promise.race([Promise.resolve(this.route(pending.request)), pending.cancelled]);
      const bytes = new TextEncoder().encode(answer.body ?? "");
      const pieces: Uint8Array[] = [];
      for (let at = 0; at < bytes.length; at += this.pieceSize) pieces.push(bytes.slice(at, at + this.pieceSize));
      const bodyId = this.nextId++;
      this.pendingBodies.set(bodyId, { requestId: rid, pieces, hold: answer.holdBody ?? false, ...cancellation() });
      const status = answer.status ?? 200;
      return {
        status,
        statusText: answer.statusText ?? "",
        headers: answer.headers ?? [],
        url: pending.request.url,
        rid: bodyId,
      };
    } catch (error) {
      this.pendingRequests.delete(rid);
      throw error;
    }
  }

  /** The request id names the request until its body is finished; cancelling it ends the body too. */
  protected cancelRequest(rid: number): void {
    this.pendingRequests.get(rid)?.cancel("request cancelled");
    this.pendingRequests.delete(rid);
    for (const [bodyId, body] of this.pendingBodies) {
      if (body.requestId !== rid) continue;
      body.cancel("request cancelled");
      this.pendingBodies.delete(bodyId);
    }
  }

  protected cancelBody(rid: number): void {
    this.pendingBodies.get(rid)?.cancel("body cancelled");
    this.pendingBodies.delete(rid);
  }

  protected async readBody(rid: number): Promise<{ chunk: string; done: boolean }> {
    const body = this.pendingBodies.get(rid);
    if (!body) throw `unknown body ${rid}`;
    if (body.hold && body.pieces.length <= 1) await body.cancelled;
    const piece = body.pieces.shift();
    if (piece) return { chunk: Buffer.from(piece).toString("base64"), done: false };
    this.pendingBodies.delete(rid);
    this.pendingRequests.delete(body.requestId);
    return { chunk: "", done: true };
  }
}
