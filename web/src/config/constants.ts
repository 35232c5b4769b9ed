import { pageOrigins } from "./buildFacts";

const origins = pageOrigins(__VELMORA_BUILD__);

export const environment = origins.environment;
export const apiOrigin = origins.apiOrigin;
export const controlPlaneHost = origins.controlPlaneHost;
export const siteOrigin = origins.siteOrigin;
export const envSiteOrigin = origins.envSiteOrigin;

/** Host of the public IP-echo page; the native tunnel check asks the same host through the probe port. */
export const ipEchoHost = __VELMORA_BUILD__.ipEchoHost;

/**
 * Loopback ports of the tunnel: SOCKS (waited for) and HTTP (the system-proxy target). The tunnel
 * check's probe listens on the port after SOCKS.
 */
export const socksPort = __VELMORA_BUILD__.ports.socks;
export const httpInboundPort = __VELMORA_BUILD__.ports.http;

/** The `platform` field of the requests that create a browser attempt or a QR session. */
export const platformWord = "windows";
/** Pieces of the Pro dialog's wording. */
export const platformDisplayName = "Windows";
export const platformOnComputerText = "在电脑上";

export const defaultTimeoutMs = 15_000;
export const pricingCacheLifeMs = 300_000;

export function qrLoginUrl(code: string): string {
  return `${envSiteOrigin}/q?q=${encodeURIComponent(code)}`;
}
