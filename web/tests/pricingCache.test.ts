import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPricingCache } from "../src/api/pricingCache";
import type { PricingTable } from "../src/api/types";

const table = (symbol: string): PricingTable => ({ symbol, plans: {} });

interface Deferred {
  resolve: (value: PricingTable) => void;
  reject: (error: unknown) => void;
}

let loads: Deferred[];
let cache: ReturnType<typeof createPricingCache>;

beforeEach(() => {
  vi.useFakeTimers();
  loads = [];
  cache = createPricingCache(
    () => new Promise<PricingTable>((resolve, reject) => loads.push({ resolve, reject })),
    300_000,
  );
});

afterEach(() => vi.useRealTimers());

describe("pricing cache", () => {
  it("shares one request between callers for 5 minutes from its start", async () => {
    const first = cache.fetchPricing();
    await vi.advanceTimersByTimeAsync(60_000);
    const second = cache.fetchPricing();
    expect(second).toBe(first);
    loads[0]?.resolve(table("¥"));
    await expect(second).resolves.toEqual(table("¥"));

    await vi.advanceTimersByTimeAsync(238_000);
    expect(cache.fetchPricing()).toBe(first);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(cache.fetchPricing()).toBe(first);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(cache.fetchPricing()).not.toBe(first);
    expect(loads).toHaveLength(2);
  });

  it("starts a new request 6 minutes after the first started", async () => {
    cache.fetchPricing();
    loads[0]?.resolve(table("¥"));
    await vi.advanceTimersByTimeAsync(360_000);
    cache.fetchPricing();
    expect(loads).toHaveLength(2);
  });

  it("answers null before the first success and the previous value while a new request runs", async () => {
    expect(cache.lastPricing()).toBeNull();
    cache.fetchPricing();
    expect(cache.lastPricing()).toBeNull();
    loads[0]?.resolve(table("¥"));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.lastPricing()).toEqual(table("¥"));

    await vi.advanceTimersByTimeAsync(300_000);
    cache.fetchPricing();
    expect(cache.lastPricing()).toEqual(table("¥"));
    loads[1]?.resolve(table("$"));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.lastPricing()).toEqual(table("$"));
  });

  it("forgets a failed request: every sharer sees the failure and the next call asks again", async () => {
    const first = cache.fetchPricing();
    const shared = cache.fetchPricing();
    loads[0]?.reject(new Error("offline"));
    await expect(first).rejects.toThrow("offline");
    await expect(shared).rejects.toThrow("offline");
    expect(cache.lastPricing()).toBeNull();

    cache.fetchPricing();
    expect(loads).toHaveLength(2);
  });

  it("ignores a late answer of a request that is no longer the current one", async () => {
    cache.fetchPricing();
    await vi.advanceTimersByTimeAsync(300_000);
    cache.fetchPricing();
    loads[1]?.resolve(table("new"));
    await vi.advanceTimersByTimeAsync(0);
    loads[0]?.resolve(table("old"));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.lastPricing()).toEqual(table("new"));
  });

  it("keeps the current request when a superseded one fails", async () => {
    const stale = cache.fetchPricing();
    stale.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(300_000);
    const current = cache.fetchPricing();
    loads[0]?.reject(new Error("late failure"));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.fetchPricing()).toBe(current);
  });
});
