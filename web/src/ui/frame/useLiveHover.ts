import { useEffect, useState } from "react";

type Point = [x: number, y: number];

/**
 * Whether hover looks may show. A window that goes away (minimized or closed to the tray, or left for another
 * window) under a resting pointer comes back with the engine still counting the control that was under it as
 * hovered until the pointer moves. So from the moment the page is hidden or loses the focus, hover looks are off
 * until the pointer really moves: a move reported at the very place where the pointer was last seen is the
 * engine replaying its stale position, not the user.
 */
export function useLiveHover(): boolean {
  const [live, setLive] = useState(true);
  useEffect(() => {
    let last: Point | null = null;
    let stale = false;
    let staleAt: Point | null = null;
    const onMove = (event: MouseEvent) => {
      const at: Point = [event.clientX, event.clientY];
      if (stale && (!staleAt || at[0] !== staleAt[0] || at[1] !== staleAt[1])) {
        stale = false;
        setLive(true);
      }
      last = at;
    };
    const goStale = () => {
      stale = true;
      staleAt = last;
      setLive(false);
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") goStale();
    };
    document.addEventListener("mousemove", onMove, true);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("blur", goStale);
    return () => {
      document.removeEventListener("mousemove", onMove, true);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("blur", goStale);
    };
  }, []);
  return live;
}
