import type { PricingTable } from "./types";

export interface PricingCache {
  fetchPricing(): Promise<PricingTable>;
  lastPricing(): PricingTable | null;
}

/**
 * Shares one pricing request among all callers for `lifeMs` from its start. A failed request is
 * forgotten, so the next call asks again; only a success becomes the last value.
 */
export function createPricingCache(load: () => Promise<PricingTable>, lifeMs: number): PricingCache {
  let current: Promise<PricingTable> | null = null;
  let expiresAt = 0;
  let last: PricingTable | null = null;

  return {
    fetchPricing() {
      if (current && Date.now() < expiresAt) return current;
      const request = load();
      current = request;
      expiresAt = Date.now() + lifeMs;
      request.then(
        (value) => {
          if (current === request) last = value;
        },
        () => {
          if (current === request) {
            current = null;
            expiresAt = 0;
          }
        },
      );
      return request;
    },
    lastPricing() {
      return last;
    },
  };
}
