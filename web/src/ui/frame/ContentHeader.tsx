import { icons } from "../icons";
import { AccountChip } from "./AccountChip";

interface ContentHeaderProps {
  showBack: boolean;
  sidebarOpen: boolean;
  onBack: () => void;
  onOpenProfile: () => void;
}

/** Floats over the top edge of the content; only the back button and the chip take presses. */
export function ContentHeader({ showBack, sidebarOpen, onBack, onOpenProfile }: ContentHeaderProps) {
  return (
    <div
      className={`pointer-events-none absolute top-[7px] z-20 flex h-8 items-center justify-between transition-[left,right] duration-300 ease-out ${
        sidebarOpen ? "left-[19px] right-[31px]" : "left-14 right-[18px]"
      }`}
    >
      <div className="relative flex items-center">
        {showBack ? (
          <>
            {sidebarOpen ? null : <span className="absolute left-[-16px] h-[14px] w-px bg-[#d9dddb]" />}
            <button
              type="button"
              aria-label="返回上一页"
              onClick={onBack}
              className="pointer-events-auto flex h-8 items-center gap-2 rounded-[6px] text-[13px] font-normal leading-[15px] text-[#6e6e73] transition-colors hover:text-[#1d1f1e] focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[#14b866]"
            >
              <img src={icons.backChevron} alt="" className="h-[9px] w-[5px]" />
              返回
            </button>
          </>
        ) : null}
      </div>
      <div className="pointer-events-auto">
        <AccountChip onOpenProfile={onOpenProfile} />
      </div>
    </div>
  );
}
