import { describe, expect, it } from "vitest";
import {
  decodeBase64Url,
  decodeQueryValue,
  parseSubscription,
  parseVlessLink,
  type SubscriptionNode,
} from "../src/subscription/parseSubscription";

const uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

function node(fields: Partial<SubscriptionNode> & { params?: Map<string, string> }): SubscriptionNode {
  return { name: "node", uuid, host: "h.example", port: 443, params: new Map(), ...fields };
}

function base64url(text: string): string {
  return Buffer.from(text, "utf8").toString("base64url");
}

describe("parseVlessLink", () => {
  it.each<[string, string, SubscriptionNode]>([
    ["only a user id, a host and a port", `vless://${uuid}@h.example:443`, node({})],
    [
      "a full link",
      `vless://${uuid}@h.example:8443?type=ws&security=tls&path=%2Fws%3Fed%3D2048&sni=h.example#%E9%A6%99%E6%B8%AF 01 `,
      node({
        name: "%E9%A6%99%E6%B8%AF 01",
        port: 8443,
        params: new Map([
          ["type", "ws"],
          ["security", "tls"],
          ["path", "/ws?ed=2048"],
          ["sni", "h.example"],
        ]),
      }),
    ],
    ["a user id holding @", `vless://user@corp@h.example:443`, node({ uuid: "user@corp" })],
    ["a %40 inside the query", `vless://${uuid}@h.example:443?email=a%40b`, node({ params: new Map([["email", "a@b"]]) })],
    ["a / between port and query", `vless://${uuid}@h.example:443/?type=tcp`, node({ params: new Map([["type", "tcp"]]) })],
    ["an IPv6 literal", `vless://${uuid}@[2001:db8::1]:443`, node({ host: "[2001:db8::1]" })],
    ["port 0", `vless://${uuid}@h.example:0`, node({ port: 0 })],
    ["a negative port", `vless://${uuid}@h.example:-5`, node({ port: -5 })],
    ["a port above 65535", `vless://${uuid}@h.example:70000`, node({ port: 70000 })],
    ["an empty fragment", `vless://${uuid}@h.example:443#  `, node({})],
    ["the scheme in capitals", `VLESS://${uuid}@h.example:443`, node({})],
    [
      "a repeated key, an empty value, a piece without =",
      `vless://${uuid}@h.example:443?a=1&a=2&b=&flag&=x`,
      node({ params: new Map([["a", "2"], ["b", ""], ["", "x"]]) }),
    ],
    [
      "broken escapes left as written",
      `vless://${uuid}@h.example:443?p=%E4%B8&q=100%&r=%zz&s=a+b`,
      node({ params: new Map([["p", "%E4%B8"], ["q", "100%"], ["r", "%zz"], ["s", "a+b"]]) }),
    ],
    ["a host not lower-cased and a user id not decoded", `vless://a%20b@H.Example:1`, node({ uuid: "a%20b", host: "H.Example", port: 1 })],
  ])("reads %s", (_, link, expected) => {
    expect(parseVlessLink(link)).toEqual(expected);
  });

  it.each([
    ["nothing before the @", "vless://@h.example:443"],
    ["no @", "vless://h.example:443"],
    ["nothing between @ and :", `vless://${uuid}@:443`],
    ["no : after the host", `vless://${uuid}@h.example`],
    ["nothing after the :", `vless://${uuid}@h.example:`],
    ["no digit in the port", `vless://${uuid}@h.example:abc`],
    ["an @ written plainly in the query", `vless://${uuid}@h.example:443?email=a@b`],
    ["another scheme", `vmess://${uuid}@h.example:443`],
  ])("drops a link with %s", (_, link) => {
    expect(parseVlessLink(link)).toBeNull();
  });
});

describe("decodeQueryValue", () => {
  it.each([
    ["%2F", "/"],
    ["a+b", "a+b"],
    ["%E6%BE%84", "澄"],
    ["%", "%"],
    ["%4", "%4"],
    ["%FF", "%FF"],
    ["ok%2", "ok%2"],
  ])("%s → %s", (raw, decoded) => {
    expect(decodeQueryValue(raw)).toBe(decoded);
  });
});

describe("decodeBase64Url", () => {
  it.each<[string, string | null]>([
    ["aGVsbG8", "hello"],
    ["aGVsbG8=", "hello"],
    ["Pz4_fg", "?>?~"],
    ["Pz4/fg==", "?>?~"],
    ["77u/aGk", "hi"],
    ["gA", "\uFFFD"],
    ["a", null],
    ["aGVsbG8*", null],
    ["a===", null],
    ["aGVs\nbG8=", null],
    ["aGVs bG8", "hello"],
  ])("%j → %j", (text, decoded) => {
    expect(decodeBase64Url(text)).toBe(decoded);
  });
});

describe("parseSubscription", () => {
  const lines = [`vless://${uuid}@a.example:443#A`, `vless://${uuid}@b.example:443?type=ws#B`];
  const plain = lines.join("\n");

  it.each([undefined, null, "", "   \n\t "])("answers no node for %j", (text) => {
    expect(parseSubscription(text)).toEqual([]);
  });

  it("reads plain text in line order, trims indented lines and accepts CRLF", () => {
    const nodes = parseSubscription(`\uFEFF  ${lines[0]}\r\n\t${lines[1]}  \r\n`);
    expect(nodes.map((n) => n.name)).toEqual(["A", "B"]);
  });

  it("treats the whole text as plain when any line holds ://, dropping the other schemes", () => {
    const nodes = parseSubscription(`trojan://pw@c.example:443\n${lines[0]}\nnot a link`);
    expect(nodes.map((n) => n.host)).toEqual(["a.example"]);
  });

  it("decodes the base64url form to the same nodes as the plain text", () => {
    const encoded = base64url(`${plain}\nss://x@y:1`);
    expect(encoded).toMatch(/[-_]/);
    expect(encoded).not.toContain("=");
    expect(parseSubscription(encoded)).toEqual(parseSubscription(plain));
  });

  it("keeps duplicate links as duplicate nodes", () => {
    expect(parseSubscription(`${lines[0]}\n${lines[0]}`)).toHaveLength(2);
  });

  it("finds no node in a base64 text broken over lines whose other characters number a multiple of four", () => {
    const encoded = Buffer.from(lines[0] as string).toString("base64");
    expect(encoded.length % 4).toBe(0);
    const broken = `${encoded.slice(0, 8)}\n${encoded.slice(8)}`;
    expect(parseSubscription(broken)).toEqual([]);
  });

  it("finds no node in text that is neither plain nor base64", () => {
    expect(parseSubscription("this is *not* base64")).toEqual([]);
  });

  it("does not end a line at a lone CR", () => {
    expect(parseSubscription(`${lines[0]}\r${lines[1]}`)).toHaveLength(1);
  });
});
