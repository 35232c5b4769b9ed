import { normalizeTunnelMode, type TunnelMode } from "../tunnel/tunnelModes";

/** Keys of the settings map; every value is JSON and belongs to the page. */
export const settingsKeys = {
  tunnelMode: "tunnel_mode",
  selectedNodeIndex: "selected_node_index",
  mediaPackVersion: "media_pack_version",
  mediaPackDomains: "media_pack_domains",
  mediaPackIps: "media_pack_ips",
  deviceId: "device_device_id",
} as const;

/** "tunnel_mode": exactly "global" is global; anything else, also nothing stored, is smart. */
export function readTunnelModeSetting(value: unknown): TunnelMode {
  return normalizeTunnelMode(value);
}

/** "selected_node_index": a number, or anything converted to one (0 when that fails), truncated, at least 0. */
export function readSelectedNodeIndexSetting(value: unknown): number {
  const number = typeof value === "number" ? value : Number(value ?? 0);
  return Number.isNaN(number) ? 0 : Math.max(0, Math.trunc(number));
}

/** "media_pack_domains" and "media_pack_ips": adopted only as a list of texts (an empty list too). */
export function readMediaListSetting(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((entry) => typeof entry === "string") ? [...value] : null;
}
