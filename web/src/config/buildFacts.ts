/** The three environment words that product.json describes; any other word reads as "uat". */
export type EnvironmentWord = "prod" | "uat" | "dev";

export interface EnvironmentOrigins {
  apiOrigin: string;
  siteOrigin: string;
  envSiteOrigin: string;
}

/** What the page build copies from product.json, plus the environment word the build was given. */
export interface BuildFacts {
  environment: string;
  environments: Record<EnvironmentWord, EnvironmentOrigins>;
  ipEchoHost: string;
  ports: { socks: number; probe: number; http: number };
}

export interface PageOrigins {
  environment: EnvironmentWord;
  apiOrigin: string;
  controlPlaneHost: string;
  siteOrigin: string;
  envSiteOrigin: string;
}

export function buildEnvironment(word: string): EnvironmentWord {
  const normalised = word.trim().toLowerCase();
  return normalised === "dev" || normalised === "prod" ? normalised : "uat";
}

/** The host name, with ":port" only when the origin names a port other than its scheme's default. */
export function hostOfOrigin(origin: string): string {
  return new URL(origin).host;
}

export function pageOrigins(facts: Pick<BuildFacts, "environment" | "environments">): PageOrigins {
  const environment = buildEnvironment(facts.environment);
  const chosen = facts.environments[environment];
  return {
    environment,
    apiOrigin: chosen.apiOrigin,
    controlPlaneHost: hostOfOrigin(chosen.apiOrigin),
    // The product web site is the same in every build; only envSiteOrigin follows the environment.
    siteOrigin: facts.environments.prod.siteOrigin,
    envSiteOrigin: chosen.envSiteOrigin,
  };
}
