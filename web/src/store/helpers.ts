/**
 * The value when it is text, else null. The stored account is used as read, so any of its fields may hold
 * another JSON value; every reader goes through this and treats such a value as missing.
 */
export function textOrNone(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** "a****b@domain": the local part's first and last character around four asterisks; "" for no text. */
export function maskEmail(value: unknown): string {
  const email = textOrNone(value) ?? "";
  const at = email.indexOf("@");
  if (at <= 0) return email;
  const local = email.slice(0, at);
  const last = local.length >= 2 ? local.slice(-1) : "";
  return `${local.slice(0, 1)}****${last}@${email.slice(at + 1)}`;
}

export function isValidEmail(email: string): boolean {
  const at = email.indexOf("@");
  if (at <= 0 || at === email.length - 1) return false;
  const domain = email.slice(at + 1);
  return domain.includes(".") && !domain.startsWith(".") && !domain.endsWith(".");
}

export function planLabel(planCode: unknown): string {
  const code = (textOrNone(planCode) ?? "").trim().toLowerCase();
  if (code.includes("year") || code.includes("annual")) return "年度会员";
  if (code.includes("quarter")) return "季度会员";
  if (code.includes("month")) return "月度会员";
  return "会员";
}

/** Epoch milliseconds of a date-time text, or null for an empty, missing or unparsable one, or no text. */
export function parseTime(value: unknown): number | null {
  const text = textOrNone(value);
  if (!text) return null;
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : time;
}

/** The local calendar date as YYYY-MM-DD, or "—" when there is no date. */
export function formatDate(text: unknown): string {
  const time = parseTime(text);
  if (time === null) return "—";
  const date = new Date(time);
  const two = (value: number) => String(value).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The wait was aborted.", "AbortError");
}

/** Waits `ms`; a fired signal ends the wait at once with an abort failure and cancels the timer. */
export function delay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason(signal as AbortSignal));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** Like `delay`, but answers false instead of failing when the signal fires: whether the caller goes on. */
export async function delayUnlessAborted(ms: number, signal: AbortSignal): Promise<boolean> {
  try {
    await delay(ms, signal);
    return true;
  } catch {
    return false;
  }
}
