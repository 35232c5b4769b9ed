import { useEffect, useRef, useState } from "react";
import brandLogo from "../../assets/brand-logo.svg";
import { envSiteOrigin } from "../../config/constants";
import { isValidEmail } from "../../store/helpers";
import { useAppState, useAppStore } from "../storeContext";
import { CodeForm } from "./CodeForm";
import { EmailForm } from "./EmailForm";
import { loginIcons } from "./loginIcons";
import { QrPanel, SignedInView } from "./QrPanel";
import { useModalFocus } from "../frame/useModalFocus";

const resendSeconds = 60;

/** Whole seconds down to 0, one a second. */
function useCountdown(): [number, (seconds: number) => void] {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (seconds <= 0) return;
    const timer = setTimeout(() => setSeconds(seconds - 1), 1000);
    return () => clearTimeout(timer);
  }, [seconds]);
  return [seconds, setSeconds];
}

/** The QR loop runs while the window is shown and the page is visible. */
function useQrLoopWhileVisible() {
  const store = useAppStore();
  useEffect(() => {
    void store.startQrLogin();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") void store.stopQrLogin();
      else if (document.visibilityState === "visible") void store.startQrLogin();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      void store.stopQrLogin();
    };
  }, [store]);
}

/** `lowered` while the QR view shows an error line, which takes the footer's usual place. */
function ConsentFooter({ lowered }: { lowered: boolean }) {
  const store = useAppStore();
  const open = (path: string) => () => {
    store.ipc.openExternal(`${envSiteOrigin}${path}`).catch(() => undefined);
  };
  const link = "font-medium text-[#0e9f52] hover:underline";
  return (
    <p
      className={`absolute inset-x-0 text-center text-[11px] leading-[14.5px] text-[#86868b] ${lowered ? "bottom-2" : "bottom-[18px]"}`}
    >
      登录即表示你已阅读并同意{" "}
      <button type="button" className={link} onClick={open("/terms")}>
        《用户服务协议》
      </button>{" "}
      和{" "}
      <button type="button" className={link} onClick={open("/privacy")}>
        《隐私政策》
      </button>
    </p>
  );
}

export function LoginWindow() {
  const store = useAppStore();
  const { auth, qr } = useAppState();
  const [countdown, setCountdown] = useCountdown();
  const [emailForm, setEmailForm] = useState(false);
  const codeInput = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useQrLoopWhileVisible();
  useModalFocus(panel);

  const sending = auth.phase === "sendingCode";
  const verifying = auth.phase === "verifying";
  const codeFormShown = auth.phase === "codeSent" || verifying;
  const canVerify = /^[0-9]{6}$/.test(auth.code.trim()) && auth.phase === "codeSent";
  const browserBusy = auth.phase === "openingBrowser" || auth.phase === "waitingBrowser" || auth.phase === "exchanging";

  useEffect(() => {
    if (codeFormShown && !verifying) codeInput.current?.focus();
  }, [codeFormShown, verifying]);

  const send = () => {
    if (sending) return;
    if (isValidEmail(auth.email)) setCountdown(resendSeconds);
    void store.sendLoginCode();
  };

  const qrViewShown = !codeFormShown && !emailForm && qr.phase !== "succeeded";
  let view;
  if (codeFormShown) {
    view = <CodeForm inputRef={codeInput} countdown={countdown} verifying={verifying} canVerify={canVerify} onResend={send} />;
  } else if (emailForm) {
    view = <EmailForm sending={sending} onSend={send} onBack={() => setEmailForm(false)} />;
  } else if (qr.phase === "succeeded") {
    view = <SignedInView />;
  } else {
    view = <QrPanel browserBusy={browserBusy} onEmail={() => setEmailForm(true)} />;
  }

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center overflow-hidden bg-[#17251d]/20 px-6 py-5 backdrop-blur-[2px]">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label="登录"
        tabIndex={-1}
        className="animate-fade-in relative flex h-[500px] min-h-[500px] w-[570px] shrink-0 flex-col overflow-hidden rounded-[22px] border border-[#e0e7e2] bg-white shadow-[0_3px_12px_rgba(21,44,29,0.03),0_20px_70px_rgba(21,44,29,0.08)] outline-none"
      >
        <div className="flex h-[73px] shrink-0 items-center justify-between px-[26px]">
          <img src={brandLogo} alt="澄舟 Velmora" className="h-5 w-[132px]" />
          <button
            type="button"
            aria-label="关闭登录窗口"
            onClick={() => store.setShowLogin(false)}
            className="flex size-[30px] items-center justify-center rounded-full bg-[#f6f8f6] transition-colors hover:bg-[#e8eee9]"
          >
            <img src={loginIcons.loginClose} alt="" className="size-4" />
          </button>
        </div>
        <div className="relative min-h-0 flex-1">{view}</div>
        <ConsentFooter lowered={qrViewShown && Boolean(auth.errorText)} />
      </div>
    </div>
  );
}
