/**
 * The page's one door to the native side, defined by the desktop shell.
 *
 * Before any page script runs, the shell defines `window.__VELMORA__`, an object with two methods:
 *
 * `invoke(command, args)` sends one call and answers a promise.
 *   - `command` is one of the program's own commands ("app_info", "settings_get", "connection_connect",
 *     …) or a shell service command written "plugin:" + service + "|" + command, such as
 *     "plugin:http|fetch" or "plugin:window|minimize". Service commands pass the shell's permission
 *     table first; the HTTP ones also pass its URL scope.
 *   - `args` is one JSON object whose keys are the command's camelCase argument names; `{}` when the
 *     command takes none.
 *   - The promise resolves with the command's answer as a JSON value (`null` when it answers nothing)
 *     or rejects with the command's error value exactly as the native side produced it. The
 *     program's own commands and the shell's refusals (unknown command, missing or mistyped
 *     argument, permission or URL scope refused) all reject with a string: the error text.
 *   - Calls are delivered in the order they are made; synchronous commands answer in that order.
 *
 * `listen(event, handler)` subscribes to an event that the shell sends to the page.
 *   - The promise resolves with a function that ends the subscription (calling it twice is harmless),
 *     or rejects with an error text when the subscription cannot be made.
 *   - For each event sent, every handler subscribed to that name is called once with the event's
 *     payload (a JSON value), in the order of subscription.
 *   - The only event is "tray-disconnect", with the payload `null`.
 *
 * `metadata.currentWindow.label` names the window that shows the page (the one window "main"); the
 * window service's commands take it as their `label` argument.
 *
 * Only the page's native modules (native/ipc.ts, native/windowControls.ts) touch this object; tests
 * put a fake in its place.
 */
export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  metadata?: { currentWindow?: { label?: string } };
}

export const bridgeGlobalName = "__VELMORA__";

export function nativeBridge(): NativeBridge | undefined {
  return (globalThis as Record<string, unknown>)[bridgeGlobalName] as NativeBridge | undefined;
}
