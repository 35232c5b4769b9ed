import { useAppState } from "../storeContext";
import { aboveModalsAttribute } from "./inertOutside";

const aboveModals = { [aboveModalsAttribute]: "" };

export function ToastView() {
  const { toast } = useAppState();
  if (!toast) return null;
  return (
    <div {...aboveModals} className="pointer-events-none fixed inset-x-0 bottom-6 z-60 flex justify-center">
      <div
        role="status"
        className="animate-fade-in max-w-[80%] rounded-full bg-black/75 px-4 py-2.5 text-[13px] text-white shadow-lg"
      >
        {toast}
      </div>
    </div>
  );
}
