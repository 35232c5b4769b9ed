import type { RefObject } from "react";
import { maskEmail } from "../../store/helpers";
import { useAppState, useAppStore } from "../storeContext";

const codeLength = 6;

/** Keeps only ASCII digits, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, codeLength);
}

interface CodeFormProps {
  inputRef: RefObject<HTMLInputElement | null>;
  countdown: number;
  verifying: boolean;
  canVerify: boolean;
  onResend: () => void;
}

export function CodeForm({ inputRef, countdown, verifying, canVerify, onResend }: CodeFormProps) {
  const store = useAppStore();
  const { auth } = useAppState();
  const digits = codeDigits(auth.code);
  // The cell where the next digit goes (the last one once all six are in) is marked while the input has the
  // focus, so that a focused and an unfocused code box look different; nothing is marked while verifying.
  const marked = verifying ? -1 : Math.min(digits.length, codeLength - 1);

  const verify = () => {
    if (canVerify) void store.verifyLoginCode();
  };

  const onInput = (text: string) => {
    const code = codeDigits(text);
    store.patchAuth({ code });
    if (code.length === codeLength && store.getSnapshot().auth.phase === "codeSent") void store.verifyLoginCode();
  };

  return (
    <div className="mx-auto flex w-full max-w-[420px] flex-col pt-[52px]">
      <h2 className="text-[22px] font-semibold leading-[26px] tracking-[-0.3px] text-[#1d1d1f]">输入邮箱验证码</h2>
      <p className="mt-[11px] text-[13.5px] leading-4 text-[#3c4043]">
        验证码已发送至 <span className="font-medium">{maskEmail(auth.email)}</span>
      </p>
      <div className="group relative mt-[35px] h-[54px] cursor-text" onClick={() => inputRef.current?.focus()}>
        <input
          ref={inputRef}
          id="login-otp"
          inputMode="numeric"
          maxLength={codeLength}
          autoComplete="one-time-code"
          aria-label="6 位数字验证码"
          value={digits}
          onChange={(event) => onInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") verify();
          }}
          className="absolute inset-0 z-10 size-full cursor-text opacity-0"
        />
        <div className="grid h-full grid-cols-6 gap-3.5">
          {Array.from({ length: codeLength }, (_, index) => (
            <span
              key={index}
              data-testid="otp-cell"
              className={`flex items-center justify-center rounded-[10px] border border-[#dadce0] bg-white text-[22px] font-medium text-[#1d1d1f] shadow-[inset_0_1px_2px_rgba(0,0,0,0.02)] ${
                index === marked ? "group-focus-within:border-[#11b764] group-focus-within:ring-2 group-focus-within:ring-[#11b764]/15" : ""
              }`}
            >
              {digits[index] ?? ""}
            </span>
          ))}
        </div>
      </div>
      <div className="mt-3 flex justify-end">
        <button
          type="button"
          disabled={countdown > 0}
          onClick={onResend}
          className="text-[13px] text-[#86868b] transition-colors enabled:hover:text-[#11b764] disabled:cursor-not-allowed"
        >
          {countdown > 0 ? `重新发送（${countdown} 秒）` : "重新发送验证码"}
        </button>
      </div>
      <p role="alert" className="mt-px min-h-5 text-[12px] leading-5 text-[#cf1322]">{auth.errorText ?? ""}</p>
      <div className="mt-3.5 flex justify-end gap-3">
        <button
          type="button"
          disabled={verifying}
          onClick={() => store.patchAuth({ code: "", phase: "idle", errorText: null })}
          className="h-[38px] w-[84px] rounded-full border border-[#d2d5da] bg-white text-[14px] text-[#1d1d1f] shadow-[0_1px_2px_rgba(0,0,0,0.04)] transition-colors enabled:hover:bg-[#f6f8f6] disabled:opacity-50"
        >
          返回
        </button>
        <button
          type="button"
          disabled={!canVerify}
          onClick={verify}
          className="h-[38px] w-[132px] rounded-full bg-gradient-to-r from-[#28d896] to-[#05b965] text-[14px] text-white transition enabled:hover:brightness-95 disabled:cursor-not-allowed disabled:opacity-45"
        >
          {verifying ? "验证中…" : "验证并登录"}
        </button>
      </div>
    </div>
  );
}
