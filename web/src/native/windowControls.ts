import { nativeBridge, type NativeBridge } from "./bridge";
import { invoke } from "./ipc";

/** The one window of the program; the shell names it so when its metadata does not. */
const defaultWindowLabel = "main";

/** A press on an element carrying this attribute with the value "true" moves the window. */
export const dragRegionAttribute = "data-velmora-drag-region";

export interface WindowHandle {
  readonly label: string;
}

/** The window that shows the page, or null outside the shell. */
export function windowHandleOf(bridge: NativeBridge | undefined): WindowHandle | null {
  if (!bridge) return null;
  return { label: bridge.metadata?.currentWindow?.label || defaultWindowLabel };
}

export interface WindowControls {
  minimize(): void;
  toggleMaximize(): void;
  close(): void;
  /** Asks once per page life to drop the system frame; later calls do nothing. */
  turnDecorationsOff(): void;
  /** A primary-button press on a drag region: a single press drags, a double press maximizes. */
  pressDragRegion(clickCount: number): void;
}

/**
 * Window calls on one handle. They are sent without waiting: the answer, a refusal or a failure
 * changes nothing the user sees. Without a handle every call does nothing.
 */
export function createWindowControls(handle: WindowHandle | null): WindowControls {
  let decorationsAsked = false;
  const send = (command: string, extra: Record<string, unknown> = {}) => {
    if (!handle) return;
    invoke(`plugin:window|${command}`, { label: handle.label, ...extra }).catch(() => undefined);
  };
  return {
    minimize: () => send("minimize"),
    toggleMaximize: () => send("toggle_maximize"),
    close: () => send("close"),
    turnDecorationsOff() {
      if (decorationsAsked) return;
      decorationsAsked = true;
      send("set_decorations", { value: false });
    },
    pressDragRegion(clickCount) {
      if (clickCount === 2) send("internal_toggle_maximize");
      else if (clickCount === 1) send("start_dragging");
    },
  };
}

/** The handle is taken once, when the script loads. */
export const windowControls = createWindowControls(windowHandleOf(nativeBridge()));
