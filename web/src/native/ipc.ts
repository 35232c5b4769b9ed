import { nativeBridge } from "./bridge";

const noBridge = "native bridge unavailable";

/** Calls one native command; rejects with the command's error value unchanged. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(noBridge);
  try {
    return bridge.invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a native event; answers the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(noBridge);
  try {
    return bridge.listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}
