interface PrimaryButtonProps {
  text: string;
  enabled?: boolean;
  onClick: () => void;
  className?: string;
}

export function PrimaryButton({ text, enabled = true, onClick, className = "" }: PrimaryButtonProps) {
  return (
    <button
      type="button"
      disabled={!enabled}
      onClick={onClick}
      className={`h-11 w-full rounded-full bg-brand text-[15px] font-medium text-white transition enabled:hover:brightness-95 disabled:cursor-not-allowed disabled:bg-brand/40 ${className}`}
    >
      {text}
    </button>
  );
}
