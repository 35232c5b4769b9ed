import { useEffect, type MouseEvent } from "react";
import { dragRegionAttribute, windowControls } from "../../native/windowControls";
import { icons } from "../icons";
import { useLiveHover } from "./useLiveHover";

const dragRegion = { [dragRegionAttribute]: "true" };

/** A primary press directly on a drag region (not on a button inside it) moves the window. */
function onDragPress(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0) return;
  if ((event.target as HTMLElement).getAttribute(dragRegionAttribute) !== "true") return;
  event.preventDefault();
  windowControls.pressDragRegion(event.detail);
}

interface WindowButtonProps {
  label: string;
  icon: string;
  iconClass: string;
  /** Applied only while hover looks are live (see useLiveHover). */
  hoverClass: string;
  hoverLive: boolean;
  onClick: () => void;
}

// The keyboard ring is drawn inside the button: outside it, the window's top and right edges and the content
// below the strip would cut it.
function WindowButton({ label, icon, iconClass, hoverClass, hoverLive, onClick }: WindowButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={`flex h-10 w-[46px] shrink-0 items-center justify-center transition-colors focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-[#14b866] ${hoverLive ? hoverClass : ""}`}
    >
      <img src={icon} alt="" draggable={false} className={`pointer-events-none ${iconClass}`} />
    </button>
  );
}

/** The page-drawn window chrome: a drag strip with the three window buttons at its right end. */
export function TitleBar() {
  const hoverLive = useLiveHover();
  useEffect(() => {
    windowControls.turnDecorationsOff();
  }, []);

  return (
    <div
      {...dragRegion}
      onMouseDown={onDragPress}
      className="flex h-10 shrink-0 select-none items-center border-b border-[#a1b2a8]/18 bg-[#fafcfb]"
    >
      <div {...dragRegion} className="h-full flex-1" />
      <WindowButton
        label="最小化窗口"
        icon={icons.windowMinimize}
        iconClass="h-[2px] w-[14px]"
        hoverClass="hover:bg-black/4"
        hoverLive={hoverLive}
        onClick={windowControls.minimize}
      />
      <WindowButton
        label="最大化窗口"
        icon={icons.windowMaximize}
        iconClass="size-[11px]"
        hoverClass="hover:bg-black/4"
        hoverLive={hoverLive}
        onClick={windowControls.toggleMaximize}
      />
      <WindowButton
        label="关闭窗口"
        icon={icons.windowClose}
        iconClass="size-[7px]"
        hoverClass="hover:bg-[#faeded]"
        hoverLive={hoverLive}
        onClick={windowControls.close}
      />
    </div>
  );
}
