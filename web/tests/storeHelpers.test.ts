import { afterEach, describe, expect, it, vi } from "vitest";
import { delay, delayUnlessAborted, formatDate, isValidEmail, maskEmail, parseTime, planLabel } from "../src/store/helpers";
import { isEntitled, isMember } from "../src/store/membership";
import { readMediaListSetting, readSelectedNodeIndexSetting, readTunnelModeSetting } from "../src/store/settings";
import { isAccountRecord, sameAccount, toStoredAccount, uidText, type StoredAccount } from "../src/store/storedAccount";

afterEach(() => vi.useRealTimers());

describe("maskEmail", () => {
  it.each([
    ["alice@example.com", "a****e@example.com"],
    ["al@x.cn", "a****l@x.cn"],
    ["a@x.cn", "a****@x.cn"],
    ["a@b@c.cn", "a****@b@c.cn"],
    ["ab@c@d.cn", "a****b@c@d.cn"],
    ["no-at-sign", "no-at-sign"],
    ["@x.cn", "@x.cn"],
    [" bob@x.cn", " ****b@x.cn"],
    ["😀z@x.cn", "\uD83D****z@x.cn"],
  ])("%j → %j", (email, masked) => {
    expect(maskEmail(email)).toBe(masked);
  });
});

describe("isValidEmail", () => {
  it.each([
    ["a@b.co", true],
    ["first.last@sub.example.cn", true],
    ["a@b@c.co", true],
    ["a@localhost", false],
    ["a@.example.com", false],
    ["a@example.com.", false],
    ["@example.com", false],
    ["a@", false],
    ["", false],
    ["plain", false],
  ])("%j → %s", (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });
});

describe("planLabel", () => {
  it.each([
    ["velmora_desktop_yearly", "年度会员"],
    [" ANNUAL ", "年度会员"],
    ["velmora_desktop_quarterly", "季度会员"],
    ["velmora_desktop_monthly", "月度会员"],
    ["lifetime", "会员"],
    [null, "会员"],
    [undefined, "会员"],
  ])("%j → %s", (code, label) => {
    expect(planLabel(code)).toBe(label);
  });
});

describe("parseTime and formatDate", () => {
  it.each([
    ["2026-03-04T05:06:07Z", Date.UTC(2026, 2, 4, 5, 6, 7)],
    ["2026-03-04T05:06:07.250+08:00", Date.UTC(2026, 2, 3, 21, 6, 7, 250)],
    ["", null],
    [null, null],
    [undefined, null],
    ["not a date", null],
  ])("parseTime(%j) = %j", (text, time) => {
    expect(parseTime(text)).toBe(time);
  });

  it("formats the local calendar date, and — without one", () => {
    expect(formatDate("2026-01-09T12:00:00")).toBe("2026-01-09");
    expect(formatDate("garbage")).toBe("—");
    expect(formatDate(null)).toBe("—");
  });
});

describe("delayUnlessAborted", () => {
  it("answers true once the time has passed and false as soon as the signal fires", async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    const done = delayUnlessAborted(1_000, new AbortController().signal);
    const stopped = delayUnlessAborted(1_000, controller.signal);
    controller.abort();
    await expect(stopped).resolves.toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(done).resolves.toBe(true);
  });
});

describe("delay", () => {
  it("completes after the given time", async () => {
    vi.useFakeTimers();
    let done = false;
    const waiting = delay(1_000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(done).toBe(true);
  });

  it("fails at once, without a timer, when the signal has already fired", async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    controller.abort();
    await expect(delay(1_000, controller.signal)).rejects.toMatchObject({ name: "AbortError" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("fails as soon as the signal fires and cancels its timer", async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    const waiting = delay(60_000, controller.signal);
    controller.abort();
    await expect(waiting).rejects.toMatchObject({ name: "AbortError" });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("isEntitled and isMember", () => {
  const now = Date.UTC(2026, 0, 1);
  const future = "2026-02-01T00:00:00Z";
  const nowText = new Date(now).toISOString();

  it.each<[string | null | undefined, string | null, boolean, boolean]>([
    ["active", future, true, true],
    ["ACTIVE", future, true, true],
    ["trialing", future, true, true],
    ["Grace", future, true, true],
    [" active", future, false, false],
    ["cancelled", future, false, true],
    ["canceled", future, false, true],
    ["expired", future, false, false],
    ["active", null, false, false],
    ["active", nowText, false, false],
    ["active", "soon", false, false],
    ["", future, false, false],
    [null, future, false, false],
  ])("status %j expiring %j: entitled %s, member %s", (status, expiry, entitled, member) => {
    expect(isEntitled(status, expiry, now)).toBe(entitled);
    expect(isMember(status, expiry, now)).toBe(member);
  });

  it("compares with the current time by default", () => {
    vi.useFakeTimers({ now });
    expect(isEntitled("active", "2026-01-01T00:00:01Z")).toBe(true);
    vi.setSystemTime(now + 2_000);
    expect(isEntitled("active", "2026-01-01T00:00:01Z")).toBe(false);
  });
});

describe("helpers given a stored field that is not text", () => {
  // A stored account is used as read; a hand-edited or foreign file may put any JSON value in a text field.
  // 2026 and a whole epoch number are the dangerous ones: converted to text they parse as dates.
  const notText: unknown[] = [2026, Date.UTC(2030, 0, 1), 0, true, false, null, undefined, {}, { toString: 1 }, [], ["active"]];

  it.each(notText)("%j reads as none and never throws", (value) => {
    expect(maskEmail(value)).toBe("");
    expect(planLabel(value)).toBe("会员");
    expect(parseTime(value)).toBeNull();
    expect(formatDate(value)).toBe("—");
    expect(isEntitled(value, "2999-01-01T00:00:00Z")).toBe(false);
    expect(isMember(value, "2999-01-01T00:00:00Z")).toBe(false);
    expect(isEntitled("active", value)).toBe(false);
    expect(isMember("canceled", value)).toBe(false);
  });

  it.each<[unknown, string | null]>([
    ["u_1", "u_1"],
    [42, "42"],
    ["", null],
    [Number.NaN, null],
    [true, null],
    [{ toString: 1 }, null],
    [["u_1"], null],
    [null, null],
  ])("uid %j is shown as %j", (uid, text) => {
    expect(uidText(uid)).toBe(text);
  });

  it.each<[unknown, boolean]>([
    [{}, true],
    [{ email: 5 }, true],
    [[], false],
    ["account", false],
    [5, false],
    [false, false],
    [null, false],
  ])("a stored %j can stand for an account: %s", (value, record) => {
    expect(isAccountRecord(value)).toBe(record);
  });
});

describe("settings read rules", () => {
  it.each([
    ["global", "global"],
    ["GLOBAL", "smart"],
    ["smart", "smart"],
    [null, "smart"],
    [{ mode: "global" }, "smart"],
  ])("tunnel_mode %j → %s", (value, mode) => {
    expect(readTunnelModeSetting(value)).toBe(mode);
  });

  it.each([
    [2, 2],
    ["2", 2],
    [2.9, 2],
    [-1, 0],
    [-0.5, 0],
    [null, 0],
    [undefined, 0],
    ["two", 0],
    [" 3 ", 3],
    [true, 1],
    [{}, 0],
  ])("selected_node_index %j → %i", (value, index) => {
    expect(readSelectedNodeIndexSetting(value)).toBe(index);
  });

  it.each([
    [[], []],
    [["a.cn", "b.cn"], ["a.cn", "b.cn"]],
    [["a.cn", 5], null],
    ["a.cn", null],
    [null, null],
    [{ 0: "a.cn", length: 1 }, null],
  ])("media list %j → %j", (value, list) => {
    expect(readMediaListSetting(value)).toEqual(list);
  });
});

describe("StoredAccount", () => {
  const user = {
    email: "a@b.co",
    uid: 42,
    revenueCatAppUserId: "rc-1",
    entitlement: { status: "active", planCode: "velmora_desktop_yearly", expiresAt: "2027-01-01T00:00:00Z" },
  };

  it("takes the eight fields from the user, with null and false for missing ones", () => {
    expect(toStoredAccount(user)).toEqual({
      email: "a@b.co",
      uid: 42,
      revenueCatAppUserId: "rc-1",
      entitlementStatus: "active",
      planCode: "velmora_desktop_yearly",
      expiresAt: "2027-01-01T00:00:00Z",
      trialUsedAt: null,
      firstSubscriptionOfferEligible: false,
    });
    const withNulls = { ...user, entitlement: { status: "x", planCode: null, firstSubscriptionOfferEligible: null } };
    expect(toStoredAccount(withNulls)).toMatchObject({ planCode: null, expiresAt: null, firstSubscriptionOfferEligible: false });
  });

  it("finds two accounts the same only when all eight fields are strictly equal", () => {
    const account = toStoredAccount(user);
    expect(sameAccount(account, { ...account })).toBe(true);
    const changes: Partial<StoredAccount>[] = [
      { uid: "42" },
      { email: "A@b.co" },
      { revenueCatAppUserId: null },
      { entitlementStatus: "grace" },
      { planCode: null },
      { expiresAt: "2027-01-01T00:00:00.000Z" },
      { trialUsedAt: "2026-01-01T00:00:00Z" },
      { firstSubscriptionOfferEligible: true },
    ];
    for (const change of changes) expect(sameAccount(account, { ...account, ...change })).toBe(false);
  });
});
