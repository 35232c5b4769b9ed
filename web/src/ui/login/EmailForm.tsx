import { useEffect, useRef } from "react";
import { useAppState, useAppStore } from "../storeContext";
import { loginIcons } from "./loginIcons";

interface EmailFormProps {
  sending: boolean;
  onSend: () => void;
  onBack: () => void;
}

export function EmailForm({ sending, onSend, onBack }: EmailFormProps) {
  const store = useAppStore();
  const { auth } = useAppState();
  const failed = auth.errorText !== null;
  const field = useRef<HTMLInputElement>(null);
  // The form is there to type an address: it takes the focus however it was opened, by pointer or by keyboard.
  useEffect(() => field.current?.focus(), []);

  return (
    <div className="mx-auto flex w-full max-w-[420px] flex-col pt-[52px]">
      <h2 className="text-[22px] font-bold leading-[26px] tracking-[-0.3px] text-[#1d1d1f]">使用您的邮箱登录</h2>
      <p className="mt-[11px] text-[13.5px] leading-4 text-[#5f6368]">未注册的邮箱在通过验证后将自动创建澄舟账号</p>
      <label htmlFor="login-email" className="mt-[29px] text-[13px] font-bold leading-[15px] text-[#1d1d1f]">
        邮箱地址
      </label>
      <div className="relative mt-2.5 h-11">
        <img src={loginIcons.loginMail} alt="" className="pointer-events-none absolute left-[14px] top-[13px] size-[18px]" />
        <input
          ref={field}
          id="login-email"
          type="email"
          value={auth.email}
          placeholder="name@example.com"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          onChange={(event) => store.patchAuth({ email: event.target.value, errorText: null })}
          onKeyDown={(event) => {
            if (event.key === "Enter") onSend();
          }}
          className={`h-11 w-full rounded-[10px] border bg-white pl-[42px] pr-4 text-[15px] text-[#1f1f1f] shadow-[inset_0_1px_2px_rgba(0,0,0,0.03)] outline-none placeholder:text-[#757575] focus:border-[#11b764] focus:ring-[3px] focus:ring-[rgba(17,183,100,0.12)] ${
            failed ? "border-[#cf1322]" : "border-[#dadce0]"
          }`}
        />
      </div>
      <div role="alert" className="mt-1.5 flex min-h-[22px] items-center gap-1 text-[12px] leading-[22px] text-[#cf1322]">
        {failed ? (
          <>
            <img src={loginIcons.loginError} alt="" className="size-3" />
            <span>{auth.errorText}</span>
          </>
        ) : null}
      </div>
      <div className="mt-[27px] flex justify-end gap-3">
        <button
          type="button"
          disabled={sending}
          onClick={onBack}
          className="h-[38px] w-[84px] rounded-full border border-[#d2d5da] bg-white text-[14px] text-[#1d1d1f] shadow-[0_1px_1px_rgba(0,0,0,0.04)] transition-colors enabled:hover:bg-[#f6f8f6] disabled:opacity-50"
        >
          返回
        </button>
        <button
          type="button"
          disabled={sending}
          onClick={onSend}
          className="h-[38px] w-[158px] rounded-full bg-gradient-to-r from-[#28d896] to-[#05b965] text-[14px] text-white transition enabled:hover:brightness-95 disabled:cursor-not-allowed disabled:opacity-45"
        >
          {sending ? "发送中…" : "下一步 发送验证码"}
        </button>
      </div>
    </div>
  );
}
