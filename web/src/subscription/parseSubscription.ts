/** One server of the subscription, taken from one vless:// link. */
export interface SubscriptionNode {
  name: string;
  uuid: string;
  host: string;
  port: number;
  /** Query parameters: keys as written, values percent-decoded; a later duplicate key wins. */
  params: Map<string, string>;
}

const vlessScheme = "vless://";

function startsWithVlessScheme(line: string): boolean {
  return line.slice(0, vlessScheme.length).toLowerCase() === vlessScheme;
}

/** Percent-decoding as URI components are decoded; "+" stays "+". A broken escape keeps the raw text. */
export function decodeQueryValue(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const utf8 = new TextDecoder("utf-8");

/**
 * Base64url (or plain base64) to text, decoded by the web platform's forgiving rules; null when the
 * text is not valid base64. The padding is counted over the whole text, inner white space included,
 * before the decoder drops that white space, so a text broken over lines may come out invalid.
 */
export function decodeBase64Url(text: string): string | null {
  let standard = text.replace(/-/g, "+").replace(/_/g, "/");
  while (standard.length % 4 !== 0) standard += "=";
  let binary: string;
  try {
    binary = atob(standard);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return utf8.decode(bytes);
}

/** One node from one line, or null when the line is not a usable vless link. */
export function parseVlessLink(line: string): SubscriptionNode | null {
  if (!startsWithVlessScheme(line)) return null;
  const rest = line.slice(vlessScheme.length);

  const hashAt = rest.indexOf("#");
  const name = hashAt < 0 ? "" : rest.slice(hashAt + 1).trim();
  const beforeFragment = hashAt < 0 ? rest : rest.slice(0, hashAt);

  const userEnd = beforeFragment.lastIndexOf("@");
  if (userEnd <= 0) return null;
  const uuid = beforeFragment.slice(0, userEnd);
  const afterUser = beforeFragment.slice(userEnd + 1);

  const queryAt = afterUser.indexOf("?");
  const address = queryAt < 0 ? afterUser : afterUser.slice(0, queryAt);
  const query = queryAt < 0 ? "" : afterUser.slice(queryAt + 1);

  const portAt = address.lastIndexOf(":");
  if (portAt <= 0) return null;
  const host = address.slice(0, portAt);
  const port = Number.parseInt(address.slice(portAt + 1), 10);
  if (Number.isNaN(port)) return null;

  const params = new Map<string, string>();
  for (const piece of query.split("&")) {
    const equalsAt = piece.indexOf("=");
    if (equalsAt < 0) continue;
    params.set(piece.slice(0, equalsAt), decodeQueryValue(piece.slice(equalsAt + 1)));
  }

  return { name: name || "node", uuid, host, port, params };
}

/**
 * The nodes of a subscription text, in line order. The text is either plain (it holds "://"
 * somewhere) or base64url of the plain text; lines other than vless links are dropped.
 */
export function parseSubscription(text: string | null | undefined): SubscriptionNode[] {
  const trimmed = (text ?? "").trim();
  const plain = trimmed.includes("://") ? trimmed : (decodeBase64Url(trimmed) ?? "");
  const nodes: SubscriptionNode[] = [];
  for (const rawLine of plain.split("\n")) {
    const line = rawLine.trim();
    if (!startsWithVlessScheme(line)) continue;
    const node = parseVlessLink(line);
    if (node) nodes.push(node);
  }
  return nodes;
}
