import { ipEchoHost } from "../config/constants";
import type { SubscriptionNode } from "../subscription/parseSubscription";
import {
  defaultMediaDomains,
  defaultMediaIps,
  mainlandResolver,
  outsideResolver,
  videoCdnHost,
} from "./mediaDefaults";
import type { TunnelMode } from "./tunnelModes";

export interface TunnelConfigOptions {
  node: SubscriptionNode;
  socksPort: number;
  mode?: TunnelMode;
  mediaDomains?: readonly string[];
  mediaIps?: readonly string[];
  controlPlaneHost?: string | null;
  httpInboundPort?: number;
}

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

/**
 * The range "a.b.c.d/n" in the form every engine reads, or null when it is no IPv4 range: four decimal
 * pieces of at most 255 and 0 <= n <= 32. The acceptance is lenient (leading zeros in the address; a prefix
 * read like the platform's integer parse: white space, a sign, digits and the rest ignored), so the accepted
 * text is rewritten to what it was taken to mean: "01.2.3.4/ +8x" becomes "1.2.3.4/8". Written as it came,
 * one such range made the sidecar refuse the whole configuration.
 */
export function canonicalIpv4Cidr(text: string): string | null {
  const pieces = text.split("/");
  if (pieces.length !== 2) return null;
  const prefix = Number.parseInt(pieces[1] as string, 10);
  if (Number.isNaN(prefix) || prefix < 0 || prefix > 32) return null;
  const octets = (pieces[0] as string).split(".");
  if (octets.length !== 4 || !octets.every((octet) => /^[0-9]+$/.test(octet) && Number(octet) <= 255)) return null;
  // Number() drops leading zeros; adding 0 turns the prefix "-0" into 0.
  return `${octets.map(Number).join(".")}/${prefix + 0}`;
}

export function isIpv4Cidr(text: string): boolean {
  return canonicalIpv4Cidr(text) !== null;
}

/** A port a server can listen on: an integer from 1 to 65535. */
function isServerPort(port: number): boolean {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

function present(params: Map<string, string>, key: string): string | undefined {
  const value = params.get(key);
  return value === undefined || value === "" ? undefined : value;
}

function streamSettings(params: Map<string, string>): JsonObject {
  const network = params.get("type") ?? "tcp";
  const security = params.get("security") ?? "none";
  const settings: JsonObject = { network, security };

  if (network === "kcp") {
    settings.kcpSettings = { mtu: 1350, tti: 50, uplinkCapacity: 100, downlinkCapacity: 100 };
    const mask = present(params, "fm");
    if (mask !== undefined) {
      settings.finalmask = { udp: [{ type: "mkcp-legacy", settings: { header: mask } }] };
    }
  } else if (network === "xhttp") {
    settings.xhttpSettings = { mode: "auto", path: params.get("path") ?? "/" };
  }

  if (security === "reality") {
    settings.realitySettings = {
      serverName: params.get("sni") ?? "",
      fingerprint: params.get("fp") ?? "chrome",
      publicKey: params.get("pbk") ?? "",
      shortId: params.get("sid") ?? "",
    };
  } else if (security === "tls") {
    const tls: JsonObject = {};
    const alpn = present(params, "alpn");
    if (alpn !== undefined) tls.alpn = [alpn];
    const pin = present(params, "pin");
    if (pin !== undefined) tls.pinnedPeerCertSha256 = pin;
    settings.tlsSettings = tls;
  }
  return settings;
}

function proxyOutbound(node: SubscriptionNode): JsonObject {
  const user: JsonObject = { id: node.uuid, encryption: "none" };
  const flow = present(node.params, "flow");
  if (flow !== undefined) user.flow = flow;
  return {
    tag: "proxy",
    protocol: "vless",
    settings: { vnext: [{ address: node.host, port: node.port, users: [user] }] },
    streamSettings: streamSettings(node.params),
  };
}

function sniffing(): JsonObject {
  return { enabled: true, destOverride: ["http", "tls", "quic"], routeOnly: true };
}

function inbounds(socksPort: number, httpInboundPort: number | undefined): Json[] {
  const list: Json[] = [
    {
      tag: "socks",
      listen: "127.0.0.1",
      port: socksPort,
      protocol: "socks",
      settings: { auth: "noauth", udp: true, udpTimeout: 60 },
      sniffing: sniffing(),
    },
    { tag: "probe", listen: "127.0.0.1", port: socksPort + 1, protocol: "http" },
  ];
  if (httpInboundPort !== undefined) {
    list.push({ tag: "http", listen: "127.0.0.1", port: httpInboundPort, protocol: "http", sniffing: sniffing() });
  }
  return list;
}

function smartMediaDomains(mediaDomains: readonly string[]): string[] {
  const cleaned = mediaDomains.map((domain) => domain.trim().toLowerCase()).filter((domain) => domain !== "");
  return (cleaned.length > 0 ? cleaned : [...defaultMediaDomains]).map((domain) => `domain:${domain}`);
}

function smartMediaIps(mediaIps: readonly string[]): string[] {
  return (mediaIps.length > 0 ? mediaIps : defaultMediaIps)
    .map((range) => canonicalIpv4Cidr(range.trim()))
    .filter((range) => range !== null);
}

function routingRules(
  mode: TunnelMode,
  controlPlaneHost: string | null,
  mediaDomains: readonly string[],
  mediaIps: readonly string[],
): Json[] {
  const rules: JsonObject[] = [
    { type: "field", inboundTag: ["probe"], outboundTag: "proxy" },
    { type: "field", outboundTag: "proxy", domain: [ipEchoHost] },
    { type: "field", port: 53, outboundTag: "dns-out" },
  ];
  const apiHost = (controlPlaneHost ?? "").trim().toLowerCase();
  if (apiHost !== "" && apiHost.includes(".")) {
    rules.push({ type: "field", outboundTag: "direct", domain: [`domain:${apiHost}`] });
  }
  rules.push(
    { type: "field", outboundTag: "direct", ip: ["geoip:private"] },
    { type: "field", outboundTag: "direct", network: "udp", port: "3478,5349,19302" },
    { type: "field", outboundTag: "direct", domain: [`domain:${videoCdnHost}`] },
  );
  if (mode === "global") {
    rules.push({ type: "field", network: "tcp,udp", outboundTag: "proxy" });
  } else {
    rules.push(
      { type: "field", outboundTag: "proxy", domain: smartMediaDomains(mediaDomains) },
      { type: "field", outboundTag: "proxy", domain: ["geosite:cn"] },
      { type: "field", outboundTag: "proxy", ip: ["geoip:cn", ...smartMediaIps(mediaIps)] },
      { type: "field", network: "udp", port: 443, outboundTag: "block" },
      { type: "field", network: "tcp,udp", outboundTag: "direct" },
    );
  }
  return rules;
}

/**
 * The sidecar's whole configuration for one node: three loopback inbounds (SOCKS, the "probe" that
 * the tunnel check uses, and optionally the HTTP port the system proxy points at) and routing by
 * mode. Node values are written as parsed; JSON escaping keeps any text intact. Null for a node whose
 * port is no server port (the subscription parser keeps any integer it reads, up to an unbounded run of
 * digits): such a node cannot be reached, and no number the engine would take stands for it.
 */
export function buildTunnelConfig(options: TunnelConfigOptions): string | null {
  if (!isServerPort(options.node.port)) return null;
  const mode = options.mode ?? "smart";
  const servers: Json[] =
    mode === "global"
      ? [{ address: mainlandResolver }]
      : [{ address: mainlandResolver, domains: ["geosite:cn"] }, { address: outsideResolver }];
  const config: JsonObject = {
    log: { loglevel: "warning" },
    policy: { levels: { "0": { connIdle: 30, handshake: 60, uplinkOnly: 1, downlinkOnly: 1, bufferSize: 64 } } },
    dns: { servers, queryStrategy: "UseIPv4" },
    inbounds: inbounds(options.socksPort, options.httpInboundPort),
    outbounds: [
      proxyOutbound(options.node),
      { tag: "direct", protocol: "freedom", settings: {} },
      { tag: "dns-out", protocol: "dns", settings: {} },
      { tag: "block", protocol: "blackhole", settings: {} },
    ],
    routing: {
      domainStrategy: "IPIfNonMatch",
      rules: routingRules(
        mode,
        options.controlPlaneHost ?? null,
        options.mediaDomains ?? defaultMediaDomains,
        options.mediaIps ?? defaultMediaIps,
      ),
    },
  };
  return JSON.stringify(config, null, 2);
}
