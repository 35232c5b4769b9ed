import { describe, expect, it } from "vitest";
import { ipEchoHost } from "../src/config/constants";
import { parseVlessLink, type SubscriptionNode } from "../src/subscription/parseSubscription";
import { defaultMediaDomains, defaultMediaIps } from "../src/tunnel/mediaDefaults";
import { buildTunnelConfig, canonicalIpv4Cidr, isIpv4Cidr, type TunnelConfigOptions } from "../src/tunnel/tunnelConfig";
import {
  normalizeTunnelMode,
  tunnelModeDescription,
  tunnelModeLabel,
  tunnelModes,
} from "../src/tunnel/tunnelModes";

type Rule = Record<string, unknown>;
interface Config {
  dns: { servers: Record<string, unknown>[]; queryStrategy: string };
  inbounds: Record<string, unknown>[];
  outbounds: { tag: string; settings: { vnext?: { users: Record<string, unknown>[] }[] }; streamSettings?: Record<string, unknown> }[];
  routing: { domainStrategy: string; rules: Rule[] };
}

function link(query = ""): SubscriptionNode {
  return parseVlessLink(`vless://id-1@node.example:443${query}#n`) as SubscriptionNode;
}

function configText(options: Partial<TunnelConfigOptions> = {}): string {
  const text = buildTunnelConfig({ node: link(), socksPort: 10800, ...options });
  if (text === null) throw new Error("no configuration");
  return text;
}

function build(options: Partial<TunnelConfigOptions> = {}): Config {
  return JSON.parse(configText(options)) as Config;
}

const stream = (query: string) => build({ node: link(query) }).outbounds[0]?.streamSettings;

describe("buildTunnelConfig: whole configuration", () => {
  it("writes the top-level keys in order with the fixed sections", () => {
    const config = JSON.parse(configText());
    expect(Object.keys(config)).toEqual(["log", "policy", "dns", "inbounds", "outbounds", "routing"]);
    expect(config.log).toEqual({ loglevel: "warning" });
    expect(config.policy).toEqual({ levels: { "0": { connIdle: 30, handshake: 60, uplinkOnly: 1, downlinkOnly: 1, bufferSize: 64 } } });
    expect(Object.keys(config.policy.levels["0"])).toEqual(["connIdle", "handshake", "uplinkOnly", "downlinkOnly", "bufferSize"]);
    expect(config.outbounds.map((o: { tag: string; protocol: string }) => [o.tag, o.protocol])).toEqual([
      ["proxy", "vless"],
      ["direct", "freedom"],
      ["dns-out", "dns"],
      ["block", "blackhole"],
    ]);
    expect(Object.keys(config.routing)).toEqual(["domainStrategy", "rules"]);
    expect(config.routing.domainStrategy).toBe("IPIfNonMatch");
  });

  it("opens SOCKS and probe without an HTTP port, and the HTTP inbound when one is given", () => {
    const two = build().inbounds;
    expect(two.map((i) => [i.tag, i.port, i.protocol, i.listen])).toEqual([
      ["socks", 10800, "socks", "127.0.0.1"],
      ["probe", 10801, "http", "127.0.0.1"],
    ]);
    expect(two[1]).toEqual({ tag: "probe", listen: "127.0.0.1", port: 10801, protocol: "http" });
    expect(Object.keys(two[0] ?? {})).toEqual(["tag", "listen", "port", "protocol", "settings", "sniffing"]);
    expect(two[0]?.settings).toEqual({ auth: "noauth", udp: true, udpTimeout: 60 });
    const sniffing = { enabled: true, destOverride: ["http", "tls", "quic"], routeOnly: true };
    expect(two[0]?.sniffing).toEqual(sniffing);

    const three = build({ socksPort: 20000, httpInboundPort: 10802 }).inbounds;
    expect(three[1]?.port).toBe(20001);
    expect(three[2]).toEqual({ tag: "http", listen: "127.0.0.1", port: 10802, protocol: "http", sniffing });
  });

  it("gives global mode one resolver and the catch-all to the tunnel", () => {
    const config = build({ mode: "global", controlPlaneHost: "api.velmora.app" });
    expect(config.dns).toEqual({ servers: [{ address: expect.any(String) }], queryStrategy: "UseIPv4" });
    expect(config.routing.rules).toEqual([
      { type: "field", inboundTag: ["probe"], outboundTag: "proxy" },
      { type: "field", outboundTag: "proxy", domain: [ipEchoHost] },
      { type: "field", port: 53, outboundTag: "dns-out" },
      { type: "field", outboundTag: "direct", domain: ["domain:api.velmora.app"] },
      { type: "field", outboundTag: "direct", ip: ["geoip:private"] },
      { type: "field", outboundTag: "direct", network: "udp", port: "3478,5349,19302" },
      { type: "field", outboundTag: "direct", domain: [expect.stringMatching(/^domain:.+\..+/)] },
      { type: "field", network: "tcp,udp", outboundTag: "proxy" },
    ]);
  });

  it("gives smart mode two resolvers and the mainland, media, QUIC-block and direct rules", () => {
    const config = build({ mode: "smart", mediaDomains: ["a.cn"], mediaIps: ["1.2.3.0/24"] });
    const [mainland, outside] = config.dns.servers;
    expect(mainland).toEqual({ address: expect.any(String), domains: ["geosite:cn"] });
    expect(Object.keys(outside ?? {})).toEqual(["address"]);
    expect(config.routing.rules.slice(6)).toEqual([
      { type: "field", outboundTag: "proxy", domain: ["domain:a.cn"] },
      { type: "field", outboundTag: "proxy", domain: ["geosite:cn"] },
      { type: "field", outboundTag: "proxy", ip: ["geoip:cn", "1.2.3.0/24"] },
      { type: "field", network: "udp", port: 443, outboundTag: "block" },
      { type: "field", network: "tcp,udp", outboundTag: "direct" },
    ]);
    expect(config.routing.rules).toHaveLength(11);
    expect(Object.keys(config.routing.rules[2] ?? {})).toEqual(["type", "port", "outboundTag"]);
  });

  it("writes every rule with type first and keys in the documented order", () => {
    const rules = build({ controlPlaneHost: "api.velmora.app" }).routing.rules;
    expect(rules.map((rule) => Object.keys(rule))).toEqual([
      ["type", "inboundTag", "outboundTag"],
      ["type", "outboundTag", "domain"],
      ["type", "port", "outboundTag"],
      ["type", "outboundTag", "domain"],
      ["type", "outboundTag", "ip"],
      ["type", "outboundTag", "network", "port"],
      ["type", "outboundTag", "domain"],
      ["type", "outboundTag", "domain"],
      ["type", "outboundTag", "domain"],
      ["type", "outboundTag", "ip"],
      ["type", "network", "port", "outboundTag"],
      ["type", "network", "outboundTag"],
    ]);
  });
});

describe("buildTunnelConfig: the control-plane rule", () => {
  it.each<[string | null | undefined, string | null]>([
    ["  API.Velmora.APP ", "domain:api.velmora.app"],
    ["api.staging.velmora.app", "domain:api.staging.velmora.app"],
    ["localhost:8443", null],
    ["", null],
    ["   ", null],
    [null, null],
    [undefined, null],
  ])("%j gives %j", (host, expected) => {
    const rules = build({ controlPlaneHost: host }).routing.rules;
    const rule4 = rules.find((rule) => rule.outboundTag === "direct" && (rule.domain as string[] | undefined)?.[0]?.startsWith("domain:api"));
    expect(rule4?.domain ?? null).toEqual(expected === null ? null : [expected]);
    expect(rules).toHaveLength(expected === null ? 11 : 12);
  });
});

describe("buildTunnelConfig: media lists", () => {
  const ruleDomains = (mediaDomains?: string[]) => build({ mediaDomains }).routing.rules[6]?.domain;
  const ruleIps = (mediaIps?: string[]) => build({ mediaIps }).routing.rules[8]?.ip;

  it.each([[undefined], [[]], [["", "   "]]])("uses the 34 default suffixes for %j", (list) => {
    expect(defaultMediaDomains).toHaveLength(34);
    expect(ruleDomains(list)).toEqual(defaultMediaDomains.map((d) => `domain:${d}`));
  });

  it("replaces the defaults entirely with a non-empty list, trimmed and lower-cased", () => {
    expect(ruleDomains([" Example.CN ", "", "b.cn"])).toEqual(["domain:example.cn", "domain:b.cn"]);
  });

  it("uses the 2 default ranges only for an empty list", () => {
    expect(defaultMediaIps).toHaveLength(2);
    expect(defaultMediaIps.map((r) => r.split("/")[1]).sort()).toEqual(["16", "24"]);
    expect(ruleIps([])).toEqual(["geoip:cn", ...defaultMediaIps]);
    expect(ruleIps(["bad", "1.2.3/24"])).toEqual(["geoip:cn"]);
    expect(ruleIps([" 010.001.002.000/24 ", "9.9.9.0/24x"])).toEqual(["geoip:cn", "10.1.2.0/24", "9.9.9.0/24"]);
  });

  it("leaves the lists out of global mode", () => {
    const text = configText({ mode: "global", mediaDomains: ["only-smart.cn"] });
    expect(text).not.toContain("only-smart.cn");
    expect(text).not.toContain("geosite:cn");
  });
});

describe("isIpv4Cidr", () => {
  it.each([
    ["1.2.3.0/24", true],
    ["0.0.0.0/0", true],
    ["255.255.255.255/32", true],
    ["010.001.002.000/24", true],
    ["1.2.3.0/24abc", true],
    ["1.2.3.0/ 24", true],
    ["1.2.3.0/+8", true],
    ["1.2.3.0/33", false],
    ["1.2.3.0/-1", false],
    ["1.2.3.0/", false],
    ["1.2.3.0", false],
    ["1.2.3.0/8/8", false],
    ["1.2.3/24", false],
    ["1.2.3.4.5/24", false],
    ["1..3.4/24", false],
    ["1.2.3.256/24", false],
    ["1.2.3.a/24", false],
    ["1.2.3.+4/24", false],
    [" 1.2.3.4/24", false],
  ])("%j → %s", (text, expected) => {
    expect(isIpv4Cidr(text)).toBe(expected);
  });

  it.each([
    ["1.2.3.0/24", "1.2.3.0/24"],
    ["01.2.3.4/8", "1.2.3.4/8"],
    ["010.001.002.000/24", "10.1.2.0/24"],
    ["1.2.3.4/8abc", "1.2.3.4/8"],
    ["1.2.3.4/ 8", "1.2.3.4/8"],
    ["1.2.3.4/+8", "1.2.3.4/8"],
    ["1.2.3.4/-0", "1.2.3.4/0"],
    ["1.2.3.4/008", "1.2.3.4/8"],
    ["1.2.3.4/\t32.5", "1.2.3.4/32"],
    ["1.2.3.4/33", null],
    ["1.2.3.04x/8", null],
  ])("an accepted %j is written as %j", (text, canonical) => {
    expect(canonicalIpv4Cidr(text)).toBe(canonical);
  });
});

describe("buildTunnelConfig: the server port", () => {
  const withPort = (port: string) => parseVlessLink(`vless://id-1@node.example:${port}#n`) as SubscriptionNode;

  it.each(["1", "443", "65535", "+443", "443/"])("port %j is written as a number", (port) => {
    const config = JSON.parse(configText({ node: withPort(port) }));
    expect(config.outbounds[0].settings.vnext[0].port).toBe(Number.parseInt(port, 10));
  });

  it.each(["0", "-0", "-1", "65536", "9".repeat(20), "9".repeat(400)])("port %j gives no configuration", (port) => {
    expect(buildTunnelConfig({ node: withPort(port), socksPort: 10800 })).toBeNull();
  });
});

describe("buildTunnelConfig: stream settings", () => {
  it.each<[string, string, Record<string, unknown>]>([
    ["no parameters", "", { network: "tcp", security: "none" }],
    ["empty type and security", "?type=&security=", { network: "", security: "" }],
    ["ws ignores path", "?type=ws&path=%2Fws", { network: "ws", security: "none" }],
    ["grpc", "?type=grpc", { network: "grpc", security: "none" }],
    ["kcp without fm", "?type=kcp", { network: "kcp", security: "none", kcpSettings: { mtu: 1350, tti: 50, uplinkCapacity: 100, downlinkCapacity: 100 } }],
    ["kcp with an empty fm", "?type=kcp&fm=", { network: "kcp", security: "none", kcpSettings: { mtu: 1350, tti: 50, uplinkCapacity: 100, downlinkCapacity: 100 } }],
    [
      "kcp with fm",
      "?type=kcp&fm=wechat-video",
      {
        network: "kcp",
        security: "none",
        kcpSettings: { mtu: 1350, tti: 50, uplinkCapacity: 100, downlinkCapacity: 100 },
        finalmask: { udp: [{ type: "mkcp-legacy", settings: { header: "wechat-video" } }] },
      },
    ],
    ["xhttp without path", "?type=xhttp", { network: "xhttp", security: "none", xhttpSettings: { mode: "auto", path: "/" } }],
    ["xhttp with an empty path", "?type=xhttp&path=", { network: "xhttp", security: "none", xhttpSettings: { mode: "auto", path: "" } }],
    [
      "reality with defaults",
      "?security=reality",
      { network: "tcp", security: "reality", realitySettings: { serverName: "", fingerprint: "chrome", publicKey: "", shortId: "" } },
    ],
    [
      "reality with empty values",
      "?security=reality&sni=&fp=&pbk=&sid=",
      { network: "tcp", security: "reality", realitySettings: { serverName: "", fingerprint: "", publicKey: "", shortId: "" } },
    ],
    [
      "reality in full",
      "?security=reality&sni=s.example&fp=firefox&pbk=KEY&sid=ab",
      { network: "tcp", security: "reality", realitySettings: { serverName: "s.example", fingerprint: "firefox", publicKey: "KEY", shortId: "ab" } },
    ],
    ["tls with neither alpn nor pin", "?security=tls&sni=s.example&fp=chrome", { network: "tcp", security: "tls", tlsSettings: {} }],
    [
      "tls with alpn and pin",
      "?security=tls&pin=abc%3D&alpn=h2%2Chttp%2F1.1",
      { network: "tcp", security: "tls", tlsSettings: { alpn: ["h2,http/1.1"], pinnedPeerCertSha256: "abc=" } },
    ],
    ["another security", "?security=xtls", { network: "tcp", security: "xtls" }],
  ])("%s", (_, query, expected) => {
    const settings = stream(query);
    expect(settings).toEqual(expected);
    expect(Object.keys(settings ?? {})).toEqual(Object.keys(expected));
  });

  it("keeps the tls keys in order alpn, then pin", () => {
    const tls = stream("?security=tls&pin=p&alpn=h2")?.tlsSettings as Record<string, unknown>;
    expect(Object.keys(tls)).toEqual(["alpn", "pinnedPeerCertSha256"]);
  });

  it("adds flow only when it is present and not empty", () => {
    const user = (query: string) => build({ node: link(query) }).outbounds[0]?.settings.vnext?.[0]?.users[0];
    expect(user("")).toEqual({ id: "id-1", encryption: "none" });
    expect(user("?flow=")).toEqual({ id: "id-1", encryption: "none" });
    expect(user("?flow=xtls-rprx-vision")).toEqual({ id: "id-1", encryption: "none", flow: "xtls-rprx-vision" });
  });

  it("carries values with quotation marks, reverse solidus and line breaks unchanged in valid JSON", () => {
    const node = link();
    node.uuid = 'a"b\\c\nd';
    node.params.set("sni", "x\u0001\u2028y");
    node.params.set("security", "reality");
    const config = build({ node });
    expect(config.outbounds[0]?.settings.vnext?.[0]?.users[0]?.id).toBe('a"b\\c\nd');
    expect((config.outbounds[0]?.streamSettings?.realitySettings as { serverName: string }).serverName).toBe("x\u0001\u2028y");
  });
});

describe("tunnel modes", () => {
  it("lists smart then global with their labels and descriptions", () => {
    expect(tunnelModes).toEqual(["smart", "global"]);
    expect(tunnelModes.map(tunnelModeLabel)).toEqual(["智能模式", "全局模式"]);
    expect(tunnelModes.map(tunnelModeDescription)).toEqual([
      "仅加速大陆方向流量，海外站点不受影响",
      "全部流量经加速通道，海外站点可能变慢或不可用",
    ]);
  });

  it.each([
    ["global", "global"],
    ["smart", "smart"],
    ["GLOBAL", "smart"],
    [" global", "smart"],
    [null, "smart"],
    [undefined, "smart"],
    [1, "smart"],
  ])("normalizes %j to %s", (value, mode) => {
    expect(normalizeTunnelMode(value)).toBe(mode);
  });
});
