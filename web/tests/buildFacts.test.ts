import { describe, expect, it } from "vitest";
import { buildEnvironment, hostOfOrigin, pageOrigins, type BuildFacts } from "../src/config/buildFacts";
import { qrLoginUrl, envSiteOrigin } from "../src/config/constants";
import { readBuildFacts } from "../scripts/buildFacts";

describe("buildEnvironment", () => {
  it.each([
    ["prod", "prod"],
    [" PROD ", "prod"],
    ["Dev", "dev"],
    ["uat", "uat"],
    ["", "uat"],
    ["staging", "uat"],
    ["production", "uat"],
  ])("%j reads as %s", (word, environment) => {
    expect(buildEnvironment(word)).toBe(environment);
  });
});

describe("hostOfOrigin", () => {
  it.each([
    ["https://api.velmora.app", "api.velmora.app"],
    ["https://api.velmora.app:443", "api.velmora.app"],
    ["https://localhost:8443", "localhost:8443"],
    ["https://API.Example.com", "api.example.com"],
  ])("%s → %s", (origin, host) => {
    expect(hostOfOrigin(origin)).toBe(host);
  });
});

describe("pageOrigins from product.json", () => {
  const product: Pick<BuildFacts, "environments"> = readBuildFacts();

  it.each(["prod", "uat", "dev", "other"] as const)("chooses the %s origins", (word) => {
    const origins = pageOrigins({ environment: word, environments: product.environments });
    const chosen = product.environments[word === "other" ? "uat" : word];
    expect(origins).toEqual({
      environment: word === "other" ? "uat" : word,
      apiOrigin: chosen.apiOrigin,
      controlPlaneHost: new URL(chosen.apiOrigin).host,
      siteOrigin: product.environments.prod.siteOrigin,
      envSiteOrigin: chosen.envSiteOrigin,
    });
  });

  it("uses the product web site for envSiteOrigin only in prod", () => {
    const prod = pageOrigins({ environment: "prod", environments: product.environments });
    const uat = pageOrigins({ environment: "uat", environments: product.environments });
    expect(prod.envSiteOrigin).toBe(prod.siteOrigin);
    expect(uat.envSiteOrigin).not.toBe(uat.siteOrigin);
  });
});

describe("qrLoginUrl", () => {
  it("appends the code as one URI component", () => {
    expect(qrLoginUrl("a b/c?d&e=澄-_.!~*'()")).toBe(`${envSiteOrigin}/q?q=a%20b%2Fc%3Fd%26e%3D%E6%BE%84-_.!~*'()`);
  });
});
