import { invoke } from "../native/ipc";
import type { StoredAccount } from "./storedAccount";

export interface AppInfo {
  environment: string;
  apiBaseUrl: string;
  platform: string;
  version: string;
  dataDir: string;
}

export interface StoredSession {
  accessToken: string;
  expiresAt: string;
}

export interface StoredSubscription {
  body: string;
  fetchedAtEpochMs: number;
}

/** The device description posted unchanged to the back-end's device registration. */
export type DevicePayload = Record<string, unknown>;

/**
 * One method per native command. Each answers the command's JSON answer or fails with its error
 * text unchanged; no retries, time-outs or logging are added here.
 */
export interface IpcFacade {
  appInfo(): Promise<AppInfo>;
  appStartup(): Promise<null>;
  openExternal(url: string): Promise<null>;
  settingsGet(key: string): Promise<unknown>;
  settingsSet(key: string, value: unknown): Promise<null>;
  sessionSave(session: StoredSession): Promise<null>;
  sessionRead(): Promise<StoredSession | null>;
  sessionClear(): Promise<null>;
  accountSave(account: StoredAccount): Promise<null>;
  accountRead(): Promise<unknown>;
  accountClear(): Promise<null>;
  subscriptionSave(body: string): Promise<null>;
  subscriptionRead(): Promise<StoredSubscription | null>;
  subscriptionClear(): Promise<null>;
  devicePayload(heartbeatOnly: boolean): Promise<DevicePayload | null>;
  deviceReplaceUuid(uuid: string): Promise<null>;
  connect(configJson: string): Promise<null>;
  disconnect(): Promise<null>;
  lastXrayStderr(): Promise<string>;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export function createIpcFacade(call: Invoke = invoke): IpcFacade {
  return {
    appInfo: () => call("app_info"),
    appStartup: () => call("app_startup"),
    openExternal: (url) => call("open_external", { url }),
    settingsGet: (key) => call("settings_get", { key }),
    settingsSet: (key, value) => call("settings_set", { key, value }),
    sessionSave: (session) => call("session_save", { session }),
    sessionRead: () => call("session_read"),
    sessionClear: () => call("session_clear"),
    accountSave: (account) => call("account_save", { account }),
    accountRead: () => call("account_read"),
    accountClear: () => call("account_clear"),
    subscriptionSave: (body) => call("subscription_save", { body }),
    subscriptionRead: () => call("subscription_read"),
    subscriptionClear: () => call("subscription_clear"),
    devicePayload: (heartbeatOnly) => call("device_payload", { heartbeatOnly }),
    deviceReplaceUuid: (uuid) => call("device_replace_uuid", { uuid }),
    connect: (configJson) => call("connection_connect", { configJson }),
    disconnect: () => call("connection_disconnect"),
    lastXrayStderr: () => call("connection_last_xray_stderr"),
  };
}
