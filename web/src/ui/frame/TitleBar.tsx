import { useEffect, type MouseEvent } from "react";
import { dragRegionAttribute, windowControls } from "../../native/windowControls";
import { icons } from "../icons";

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
  hoverClass: string;
  onClick: () => void;
}

function WindowButton({ label, icon, iconClass, hoverClass, onClick }: WindowButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={`flex h-10 w-[46px] shrink-0 items-center justify-center transition-colors ${hoverClass}`}
    >
      <img src={icon} alt="" draggable={false} className={`pointer-events-none ${iconClass}`} />
    </button>
  );
}

/** The page-drawn window chrome: a drag strip with the three window buttons at its right end. */
export function TitleBar() {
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
        onClick={windowControls.minimize}
      />
      <WindowButton
        label="最大化窗口"
        icon={icons.windowMaximize}
        iconClass="size-[11px]"
        hoverClass="hover:bg-black/4"
        onClick={windowControls.toggleMaximize}
      />
      <WindowButton
        label="关闭窗口"
        icon={icons.windowClose}
        iconClass="size-[7px]"
        hoverClass="hover:bg-[#faeded]"
        onClick={windowControls.close}
      />
    </div>
  );
}
