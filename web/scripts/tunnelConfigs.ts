/** The tunnel configuration for every mode and every transport the page writes settings for. */
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { parseVlessLink, type SubscriptionNode } from "../src/subscription/parseSubscription";
import { buildTunnelConfig } from "../src/tunnel/tunnelConfig";
import { tunnelModes } from "../src/tunnel/tunnelModes";

const user = "0d3c5f3e-8a0b-4f7e-9c1d-6a2b4c8e1f00";

/** One link per transport and security the builder writes settings for. */
export const transportLinks: Record<string, string> = {
  "tcp-none": `vless://${user}@node.example.net:443#plain`,
  "tcp-tls": `vless://${user}@node.example.net:443?security=tls&sni=node.example.net&alpn=h2,http/1.1&flow=xtls-rprx-vision#tls`,
  "tcp-reality": `vless://${user}@node.example.net:443?security=reality&sni=www.example.com&fp=firefox&pbk=aGVsbG8&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision#reality`,
  "ws-tls": `vless://${user}@node.example.net:443?type=ws&security=tls&path=%2Fws#ws`,
  "grpc-tls": `vless://${user}@node.example.net:443?type=grpc&security=tls#grpc`,
  "kcp-none": `vless://${user}@node.example.net:443?type=kcp&fm=wechat-video#kcp`,
  "xhttp-tls": `vless://${user}@node.example.net:443?type=xhttp&security=tls&path=%2Fup#xhttp`,
};

export interface EmittedConfig {
  name: string;
  file: string;
}

/** Writes each configuration to <folder>/<mode>-<transport>.json. */
export function emitConfigs(folder: string): EmittedConfig[] {
  mkdirSync(folder, { recursive: true });
  const emitted: EmittedConfig[] = [];
  for (const mode of tunnelModes) {
    for (const [transport, link] of Object.entries(transportLinks)) {
      const node = parseVlessLink(link) as SubscriptionNode;
      const name = `${mode}-${transport}`;
      const file = join(folder, `${name}.json`);
      const text = buildTunnelConfig({
        node,
        socksPort: 10800,
        mode,
        controlPlaneHost: "api.velmora.app",
        httpInboundPort: 10802,
      });
      if (text === null) throw new Error(`${name}: the builder refused the node`);
      writeFileSync(file, text);
      emitted.push({ name, file });
    }
  }
  return emitted;
}
