import type { FetchAnswer, FetchReadBodyAnswer, FetchSendAnswer, HeaderList } from "../../src/native/httpCommands";
import { HttpCommandBridge } from "./httpCommandBridge";

interface OpenRequest {
  url: string;
  method: string;
  headers: HeaderList;
  body: string | null;
  abort: AbortController;
}

interface OpenBody {
  reader: ReadableStreamDefaultReader<Uint8Array>;
  abort: AbortController;
}

function errorText(error: unknown): string {
  if (error instanceof Error) {
    const cause = (error as { cause?: unknown }).cause;
    return cause instanceof Error ? `${error.message}: ${cause.message}` : error.message;
  }
  return String(error);
}

/**
 * The shell's five HTTP commands played by Node: real requests with Node's fetch, answered exactly as
 * native/httpCommands.ts describes (ids, head first, base64 body pieces, cancels that answer null,
 * failures as one error text). Like the shell, it refuses any URL outside its scope before connecting.
 */
export class NodeHttpBridge extends HttpCommandBridge {
  readonly requests: { method: string; url: string; headers: HeaderList; body: string | null }[] = [];
  private nextId = 1;
  private readonly openRequests = new Map<number, OpenRequest>();
  private readonly openBodies = new Map<number, OpenBody>();

  constructor(private readonly scope: readonly string[]) {
    super();
  }

  async listen(): Promise<() => void> {
    return () => undefined;
  }

  private inScope(url: string): boolean {
    return this.scope.some((origin) => url.startsWith(`${origin}/`));
  }

  protected fetch(args: Record<string, unknown>): FetchAnswer {
    const url = args.url as string;
    if (!this.inScope(url)) throw `url not allowed on the configured scope: ${url}`;
    const request = {
      url,
      method: args.method as string,
      headers: args.headers as HeaderList,
      body: args.body as string | null,
    };
    this.requests.push(request);
    const rid = this.nextId++;
    this.openRequests.set(rid, { ...request, abort: new AbortController() });
    return { rid };
  }

  protected async send(rid: number): Promise<FetchSendAnswer> {
    const request = this.openRequests.get(rid);
    if (!request) throw `unknown request id ${rid}`;
    try {
      const response = await fetch(request.url, {
        method: request.method,
        headers: request.headers,
        body: request.body,
        signal: request.abort.signal,
      });
      const bodyId = this.nextId++;
      const reader = response.body?.getReader() ?? new ReadableStream<Uint8Array>({ start: (c) => c.close() }).getReader();
      this.openBodies.set(bodyId, { reader, abort: request.abort });
      return {
        status: response.status,
        statusText: response.statusText,
        headers: [...response.headers],
        url: response.url,
        rid: bodyId,
      };
    } catch (error) {
      throw request.abort.signal.aborted ? "request cancelled" : `network failure: ${errorText(error)}`;
    } finally {
      this.openRequests.delete(rid);
    }
  }

  protected cancelRequest(rid: number): void {
    this.openRequests.get(rid)?.abort.abort();
  }

  protected cancelBody(rid: number): void {
    const body = this.openBodies.get(rid);
    this.openBodies.delete(rid);
    body?.abort.abort();
  }

  protected async readBody(rid: number): Promise<FetchReadBodyAnswer> {
    const body = this.openBodies.get(rid);
    if (!body) throw `unknown body id ${rid}`;
    try {
      const piece = await body.reader.read();
      if (piece.done) this.openBodies.delete(rid);
      return { chunk: Buffer.from(piece.value ?? new Uint8Array()).toString("base64"), done: piece.done };
    } catch (error) {
      this.openBodies.delete(rid);
      throw body.abort.signal.aborted ? "body cancelled" : `network failure: ${errorText(error)}`;
    }
  }
}
