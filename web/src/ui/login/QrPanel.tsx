import type { ReactNode } from "react";
import googleLogo from "../../assets/google-logo.png";
import qrFrame from "../../assets/login-qr-frame.svg";
import { useAppState, useAppStore } from "../storeContext";
import { loginIcons } from "./loginIcons";
import { useQrImage } from "./useQrImage";

const steps = [
  { icon: loginIcons.stepOpenApp, label: "打开澄舟" },
  { icon: loginIcons.stepScan, label: "扫描二维码" },
  { icon: loginIcons.stepConfirm, label: "手机确认" },
];

function MethodButton({
  label,
  disabled,
  onClick,
  discClass,
  children,
}: {
  label: string;
  disabled: boolean;
  onClick: () => void;
  discClass: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="group flex h-[70px] w-[68px] flex-col items-center gap-1.5 text-[11px] leading-[15px] text-[#595959] transition-colors enabled:hover:text-[#0e9f52] disabled:cursor-not-allowed disabled:opacity-50"
    >
      <span className={`flex size-12 items-center justify-center rounded-full transition-colors ${discClass}`}>{children}</span>
      {label}
    </button>
  );
}

/** The first view: the QR code to scan, then the other ways to sign in. */
export function QrPanel({ browserBusy, onEmail }: { browserBusy: boolean; onEmail: () => void }) {
  const store = useAppStore();
  const { qr, auth } = useAppState();
  const image = useQrImage(qr.content);
  const showImage = qr.phase === "pending" && image !== null;
  const message = qr.phase === "error" ? "二维码加载失败，点击重试" : "正在生成二维码…";
  // An error line needs more room above the consent footer (lowered meanwhile) than the panel has left: while
  // it shows, the divider, the caption and the method row sit 8 px higher.
  const raised = Boolean(auth.errorText);

  return (
    <div className="relative h-full">
      <h2 className="absolute inset-x-0 top-5 text-center text-[24px] font-bold leading-8 tracking-[-0.6px] text-[#17251d]">
        扫一扫，登录澄舟。
      </h2>
      <button
        type="button"
        aria-label={showImage ? "扫码登录二维码" : message}
        onClick={() => void store.startQrLogin()}
        className="absolute left-1/2 top-[22px] size-[260px] -translate-x-1/2 cursor-default"
      >
        <img src={qrFrame} alt="" className="absolute inset-0 size-[260px]" />
        {showImage ? (
          <img src={image} alt="澄舟登录二维码" className="absolute left-[60px] top-[50px] size-[140px] rounded-[6px]" />
        ) : (
          // Wrapped only between words: "点击重试" stays whole on the second line.
          <span className="absolute left-[60px] top-[50px] flex size-[140px] items-center justify-center break-keep rounded-[12px] bg-white px-4 text-center text-[12px] leading-5 text-[#5b6860]">
            {message}
          </span>
        )}
      </button>
      <div className="absolute left-1/2 top-[235px] flex h-[18px] w-[260px] -translate-x-1/2 items-center justify-between text-[11px] leading-[14px] text-[#5b6860]">
        {steps.map((item) => (
          <span key={item.label} className="flex items-center gap-1.5">
            <img src={item.icon} alt="" className="size-4" />
            {item.label}
          </span>
        ))}
      </div>
      <img src={loginIcons.loginDivider} alt="" className={`absolute left-1/2 ${raised ? "top-[266px]" : "top-[274px]"} h-px w-[473px] -translate-x-1/2`} />
      <p className={`absolute inset-x-0 ${raised ? "top-[280px]" : "top-[288px]"} text-center text-[11px] leading-[13px] text-[#5b6860]`}>其他登录方式</p>
      <div className={`absolute left-1/2 ${raised ? "top-[306px]" : "top-[314px]"} flex h-[70px] w-[252px] -translate-x-1/2 gap-6`}>
        <MethodButton
          label="Apple"
          disabled={browserBusy}
          onClick={() => void store.startSocialLogin("apple")}
          discClass="bg-[#f7f7f7]"
        >
          <img src={loginIcons.appleLogo} alt="" className="h-[22px] w-[18px] brightness-0" />
        </MethodButton>
        <MethodButton
          label="Google"
          disabled={browserBusy}
          onClick={() => void store.startSocialLogin("google")}
          discClass="bg-[#f7f7f7]"
        >
          <img src={googleLogo} alt="" className="size-5" />
        </MethodButton>
        <MethodButton label="邮箱" disabled={browserBusy} onClick={onEmail} discClass="bg-[#f7f7f7] group-enabled:group-hover:bg-[#eef7f1]">
          <img src={loginIcons.loginMail} alt="" className="size-6 brightness-0" />
        </MethodButton>
      </div>
      {auth.errorText ? (
        // Right under the method row and on one line: the consent footer, lowered meanwhile, comes next.
        <p role="alert" className="absolute inset-x-0 top-[376px] truncate px-10 text-center text-[12px] leading-5 text-[#cf1322]">
          {auth.errorText}
        </p>
      ) : null}
    </div>
  );
}

/** After the phone confirmed: who signed in, for the two seconds before the window closes. */
export function SignedInView() {
  const { qr } = useAppState();
  return (
    <div className="flex h-full flex-col items-center justify-center px-10 pb-10 text-center">
      <div className="flex size-14 items-center justify-center rounded-full bg-[#e7f8ef] text-[26px] text-[#0e9f52]">✓</div>
      <p className="mt-5 text-[22px] font-bold leading-7 text-[#17251d]">已登录</p>
      <p className="mt-2 break-all text-center text-[15px] leading-6 text-[#5b6860]">{qr.email ?? ""}</p>
      <p className="mt-6 text-[12px] leading-5 text-[#86868b]">如非本人操作，请立即在 App 设备管理中下线该设备</p>
    </div>
  );
}
