/**
 * Minimal "geoip.dat" and "geosite.dat" in the sidecar's protobuf format (GeoIPList / GeoSiteList),
 * enough for the sidecar to resolve the rule sets that the tunnel configuration names.
 */
function varint(value: number): number[] {
  const bytes: number[] = [];
  let rest = value;
  while (rest >= 0x80) {
    bytes.push((rest & 0x7f) | 0x80);
    rest >>>= 7;
  }
  bytes.push(rest);
  return bytes;
}

function lengthDelimited(field: number, payload: number[]): number[] {
  return [...varint((field << 3) | 2), ...varint(payload.length), ...payload];
}

function varintField(field: number, value: number): number[] {
  return [...varint(field << 3), ...varint(value)];
}

const text = (value: string) => [...new TextEncoder().encode(value)];

export function geoIpList(entries: Record<string, [number[], number][]>): Uint8Array {
  const bytes = Object.entries(entries).flatMap(([code, ranges]) =>
    lengthDelimited(1, [
      ...lengthDelimited(1, text(code)),
      ...ranges.flatMap(([ip, prefix]) => lengthDelimited(2, [...lengthDelimited(1, ip), ...varintField(2, prefix)])),
    ]),
  );
  return Uint8Array.from(bytes);
}

/** Domain type 2 is a domain suffix rule. */
export function geoSiteList(entries: Record<string, string[]>): Uint8Array {
  const bytes = Object.entries(entries).flatMap(([code, domains]) =>
    lengthDelimited(1, [
      ...lengthDelimited(1, text(code)),
      ...domains.flatMap((domain) => lengthDelimited(2, [...varintField(1, 2), ...lengthDelimited(2, text(domain))])),
    ]),
  );
  return Uint8Array.from(bytes);
}
