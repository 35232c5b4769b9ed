import type { ReactNode } from "react";

interface SidebarEntryProps {
  current: boolean;
  disabled?: boolean;
  children: ReactNode;
  onClick?: () => void;
}

export function SidebarEntry({ current, disabled = false, children, onClick }: SidebarEntryProps) {
  const look = current
    ? "bg-[#d8efe0] font-semibold text-[#0f5223]"
    : disabled
      ? "cursor-default font-medium text-[#444746]"
      : "font-medium text-[#444746] hover:bg-black/[0.035]";
  return (
    <button
      type="button"
      aria-current={current ? "page" : undefined}
      disabled={disabled}
      onClick={onClick}
      className={`flex h-9 w-full items-center gap-2.5 rounded-[8px] px-2.5 text-left text-[13px] transition-colors ${look}`}
    >
      {children}
    </button>
  );
}

export function EntryIcon({ src }: { src: string }) {
  return <img src={src} alt="" draggable={false} className="size-[18px] shrink-0 object-contain" />;
}
