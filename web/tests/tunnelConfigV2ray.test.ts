import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, describe, expect, it } from "vitest";
import { emitConfigs, transportLinks } from "../scripts/tunnelConfigs";
import { parseVlessLink, type SubscriptionNode } from "../src/subscription/parseSubscription";
import { buildTunnelConfig } from "../src/tunnel/tunnelConfig";
import { geoIpList, geoSiteList } from "./support/geoData";

const v2ray = "/usr/bin/v2ray";
const run = promisify(execFile);

// Debian's v2ray 4.34 predates the "grpc" and "xhttp" transports; those configurations are for Xray
// only, so the sidecar on Linux cannot load them and they are checked by the builder's unit tests.
const unknownToV2ray = ["grpc", "xhttp"];

const folder = mkdtempSync(join(tmpdir(), "velmora-configs-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

writeFileSync(
  join(folder, "geoip.dat"),
  geoIpList({ CN: [[[1, 2, 3, 0], 24]], PRIVATE: [[[10, 0, 0, 0], 8], [[192, 168, 0, 0], 16]] }),
);
writeFileSync(join(folder, "geosite.dat"), geoSiteList({ CN: ["example.cn"] }));

/**
 * The Linux sidecar adapter rewrites the one option that v2ray 4.34 refuses before it starts v2ray:
 * "quic" in sniffing's destOverride. The same single rewrite is applied here, and nothing else.
 */
function asTheAdapterRewritesIt(configText: string): string {
  const config = JSON.parse(configText) as { inbounds: { sniffing?: { destOverride: string[] } }[] };
  for (const inbound of config.inbounds) {
    if (inbound.sniffing) inbound.sniffing.destOverride = inbound.sniffing.destOverride.filter((p) => p !== "quic");
  }
  return JSON.stringify(config);
}

const emitted = emitConfigs(join(folder, "emitted"));
const checked = emitted.filter(({ name }) => !unknownToV2ray.some((transport) => name.includes(`-${transport}-`)));

describe("tunnel configurations in the sidecar", () => {
  it("covers both modes and every transport the builder writes", () => {
    expect(emitted.map(({ name }) => name)).toEqual(
      expect.arrayContaining(["smart-tcp-none", "global-tcp-reality", "smart-kcp-none", "global-ws-tls", "smart-xhttp-tls"]),
    );
    expect(checked.length).toBeGreaterThanOrEqual(10);
  });

  it.each(checked)("v2ray -test accepts $name", async ({ name, file }) => {
    expect(await sidecarTest(name, readFileSync(file, "utf8"))).toContain("Configuration OK");
  });

  it("accepts media ranges that the builder took leniently", async () => {
    const text = buildTunnelConfig({
      node: parseVlessLink(transportLinks["tcp-none"] as string) as SubscriptionNode,
      socksPort: 10800,
      mediaIps: ["01.2.3.4/8", "1.2.3.4/8abc", "1.2.3.4/ 8", "1.2.3.4/+8", "1.2.3.4/-0"],
    });
    expect(await sidecarTest("lenient-ranges", text as string)).toContain("Configuration OK");
  });
});

async function sidecarTest(name: string, configText: string): Promise<string> {
  const rewritten = join(folder, `${name}.v2ray.json`);
  writeFileSync(rewritten, asTheAdapterRewritesIt(configText));
  const { stdout } = await run(v2ray, ["-test", "-config", rewritten], {
    env: { ...process.env, V2RAY_LOCATION_ASSET: folder },
  });
  return stdout;
}
