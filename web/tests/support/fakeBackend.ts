import { apiOrigin } from "../../src/config/constants";
import type { FakeAnswer, FakeBridge, FakeRequest } from "./fakeBridge";
import { Gate } from "./gate";

/** A request as the back-end sees it: the bridge's request plus its path and parsed JSON body. */
export interface BackendRequest extends FakeRequest {
  route: string;
  path: string;
  json: unknown;
  bearer: string | null;
}

/** What a route answers: an HTTP answer, a network failure, or a function of the request. */
export type Reply = FakeAnswer | typeof networkDown | ((request: BackendRequest) => Reply | Promise<Reply>);

/** The connection fails before any answer arrives: not an API refusal. */
export const networkDown = Symbol("network down");

export const ok = (body: unknown = {}, status = 200): FakeAnswer => ({ status, body: JSON.stringify(body) });
export const plainText = (body: string): FakeAnswer => ({ status: 200, body });
/** The back-end's error format: a status and `error.code`. */
export const refusal = (status: number, code: string): FakeAnswer => ({
  status,
  body: JSON.stringify({ error: { code, message: code } }),
});

/**
 * The service back-end as the page reaches it through the shell's HTTP commands, answering by route
 * ("METHOD /path", where a "*" segment matches any one segment). A route answers from its script
 * (one reply per request, in order) while one is left, then from its standing reply; a route with
 * neither answers 404 "NO_ROUTE" and is listed in `unrouted`.
 */
export class FakeBackend {
  readonly requests: BackendRequest[] = [];
  readonly unrouted: string[] = [];
  private readonly standing = new Map<string, Reply>();
  private readonly scripts = new Map<string, Reply[]>();

  constructor(bridge: FakeBridge) {
    bridge.route = (request) => this.answer(request);
  }

  /** The reply for every request on the route that no script answers. */
  on(route: string, reply: Reply): this {
    this.standing.set(route, reply);
    return this;
  }

  /** Replies for the next requests on the route, in order, before its standing reply. */
  script(route: string, ...replies: Reply[]): this {
    this.scripts.set(route, [...(this.scripts.get(route) ?? []), ...replies]);
    return this;
  }

  /** The next request on the route waits until the gate is resolved with a reply (or rejected). */
  hold(route: string): Gate<Reply> {
    const gate = new Gate<Reply>();
    this.script(route, () => gate.promise);
    return gate;
  }

  /** The requests that arrived on a route, oldest first. */
  sent(route: string): BackendRequest[] {
    return this.requests.filter((request) => request.route === route);
  }

  count(route: string): number {
    return this.sent(route).length;
  }

  private routeOf(method: string, path: string): string {
    const segments = path.split("/");
    for (const route of new Set([...this.scripts.keys(), ...this.standing.keys()])) {
      const [routeMethod, routePath = ""] = route.split(" ");
      const routeSegments = routePath.split("/");
      if (
        routeMethod === method &&
        routeSegments.length === segments.length &&
        routeSegments.every((segment, at) => segment === "*" || segment === segments[at])
      ) {
        return route;
      }
    }
    return `${method} ${path}`;
  }

  private async answer(request: FakeRequest): Promise<FakeAnswer> {
    const path = request.url.startsWith(apiOrigin) ? request.url.slice(apiOrigin.length) : request.url;
    const route = this.routeOf(request.method, path.split("?")[0] ?? path);
    const authorization = request.headers.find(([name]) => name === "authorization")?.[1] ?? null;
    const seen: BackendRequest = {
      ...request,
      route,
      path,
      json: request.body === null ? undefined : JSON.parse(request.body),
      bearer: authorization?.replace(/^Bearer /, "") ?? null,
    };
    this.requests.push(seen);
    const script = this.scripts.get(route);
    let reply = script && script.length > 0 ? (script.shift() as Reply) : this.standing.get(route);
    if (reply === undefined) {
      this.unrouted.push(route);
      return refusal(404, "NO_ROUTE");
    }
    while (typeof reply === "function") reply = await reply(seen);
    if (reply === networkDown) throw "error sending request: connection refused";
    return reply;
  }
}
