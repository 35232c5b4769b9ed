import type { AppInfo, StoredSession, StoredSubscription } from "../../src/store/ipcFacade";
import type { FakeBridge } from "./fakeBridge";
import { Gate } from "./gate";

type Command = (args: Record<string, unknown>) => unknown;

/**
 * The program's 19 native commands over an in-memory data store and tunnel, registered on a
 * `FakeBridge`. Any command can be made to fail (`fail`) or to hold its answer (`hold`).
 */
export class FakeNative {
  readonly settings = new Map<string, unknown>();
  session: StoredSession | null = null;
  account: unknown = null;
  subscription: StoredSubscription | null = null;
  clientUuid: string | null = "3f1c2b9e-0d4a-4c6e-9b1f-2a7d5e8c0f11";
  tunnelUp = false;
  readonly configs: string[] = [];
  readonly opened: string[] = [];
  private readonly failures = new Map<string, string>();
  private readonly gates = new Map<string, Gate<void>[]>();

  constructor(private readonly bridge: FakeBridge) {
    const commands: Record<string, Command> = {
      app_info: (): AppInfo => ({
        environment: "dev",
        apiBaseUrl: "https://api.velmora.app",
        platform: "windows",
        version: "0.1.0",
        dataDir: "/tmp/velmora",
      }),
      app_startup: () => null,
      open_external: (args) => {
        this.opened.push(text(args, "url"));
        return null;
      },
      settings_get: (args) => this.settings.get(text(args, "key")) ?? null,
      settings_set: (args) => {
        this.settings.set(text(args, "key"), required(args, "value"));
        return null;
      },
      session_save: (args) => {
        this.session = required(args, "session") as StoredSession;
        return null;
      },
      session_read: () => this.session,
      session_clear: () => {
        this.session = null;
        return null;
      },
      account_save: (args) => {
        this.account = structuredClone(required(args, "account"));
        return null;
      },
      account_read: () => this.account,
      account_clear: () => {
        this.account = null;
        return null;
      },
      subscription_save: (args) => {
        this.subscription = { body: text(args, "body"), fetchedAtEpochMs: Date.now() };
        return null;
      },
      subscription_read: () => this.subscription,
      subscription_clear: () => {
        this.subscription = null;
        return null;
      },
      device_payload: (args) => {
        const heartbeatOnly = required(args, "heartbeatOnly") === true;
        if (this.clientUuid === null) return null;
        return heartbeatOnly
          ? { clientUuid: this.clientUuid, platform: "windows" }
          : {
              appVersion: "0.1.0",
              clientUuid: this.clientUuid,
              locale: "zh-CN",
              memoryMb: 16384,
              model: "Windows PC (x64)",
              osVersion: "Windows 11",
              platform: "windows",
              timezone: "Asia/Shanghai",
            };
      },
      device_replace_uuid: (args) => {
        this.clientUuid = text(args, "uuid");
        return null;
      },
      connection_connect: (args) => {
        this.configs.push(text(args, "configJson"));
        this.tunnelUp = true;
        return null;
      },
      connection_disconnect: () => {
        this.tunnelUp = false;
        return null;
      },
      connection_last_xray_stderr: () => "",
    };
    for (const [name, command] of Object.entries(commands)) {
      bridge.commands.set(name, (args) => this.run(name, command, args));
    }
  }

  /** Every later call of the command fails with the text, until `fail(command, null)`. */
  fail(command: string, errorText: string | null): this {
    if (errorText === null) this.failures.delete(command);
    else this.failures.set(command, errorText);
    return this;
  }

  /** The next call of the command waits for the gate; rejecting it makes that call fail. */
  hold(command: string): Gate<void> {
    const gate = new Gate<void>();
    this.gates.set(command, [...(this.gates.get(command) ?? []), gate]);
    return gate;
  }

  /** The names of the program's own commands called so far, in order (the HTTP ones left out). */
  called(): string[] {
    return this.bridge.commandNames().filter((name) => !name.startsWith("plugin:"));
  }

  private async run(name: string, command: Command, args: Record<string, unknown>): Promise<unknown> {
    const gate = this.gates.get(name)?.shift();
    if (gate) await gate.promise;
    const failure = this.failures.get(name);
    if (failure !== undefined) throw failure;
    return command(args);
  }
}

function required(args: Record<string, unknown>, key: string): unknown {
  if (args[key] === undefined) throw `missing required key ${key}`;
  return args[key];
}

function text(args: Record<string, unknown>, key: string): string {
  const value = required(args, key);
  if (typeof value !== "string") throw `invalid type for ${key}`;
  return value;
}
