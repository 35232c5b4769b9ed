import { useRef, type ReactNode } from "react";
import { useModalFocus } from "./useModalFocus";

interface ModalDialogProps {
  title: string;
  width?: number;
  onClose: () => void;
  children: ReactNode;
}

/** Covers the whole window; it leaves only when its screen stops drawing it. */
export function ModalDialog({ title, width = 440, onClose, children }: ModalDialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  useModalFocus(panel);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-6">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        style={{ maxWidth: width }}
        className="animate-fade-in flex max-h-[90vh] w-full flex-col overflow-hidden rounded-2xl border border-voutline/70 bg-white shadow-[0_18px_60px_rgba(0,0,0,0.22)] outline-none"
      >
        <div className="flex shrink-0 items-center justify-between border-b border-voutline/60 px-5 py-4">
          <h2 className="text-[18px] font-semibold text-vtext">{title}</h2>
          <button
            type="button"
            aria-label="关闭"
            onClick={onClose}
            className="flex size-7 items-center justify-center rounded-full text-[18px] text-vplaceholder transition-colors hover:bg-black/5"
          >
            ✕
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">{children}</div>
      </div>
    </div>
  );
}
