export type TunnelMode = "smart" | "global";

export const tunnelModes: readonly TunnelMode[] = ["smart", "global"];

const labels: Record<TunnelMode, string> = { smart: "智能模式", global: "全局模式" };
const descriptions: Record<TunnelMode, string> = {
  smart: "仅加速大陆方向流量，海外站点不受影响",
  global: "全部流量经加速通道，海外站点可能变慢或不可用",
};

/** Exactly "global" is global; anything else, stored or not, is smart. */
export function normalizeTunnelMode(value: unknown): TunnelMode {
  return value === "global" ? "global" : "smart";
}

export function tunnelModeLabel(mode: TunnelMode): string {
  return labels[mode];
}

export function tunnelModeDescription(mode: TunnelMode): string {
  return descriptions[mode];
}
