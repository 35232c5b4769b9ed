import { useEffect } from "react";
import paymentMethods from "../../assets/payment-methods.svg";
import { siteOrigin } from "../../config/constants";
import { useAppState, useAppStore } from "../storeContext";
import { membershipIcons } from "./membershipIcons";
import type { PlanRow } from "../../store/plans";
import { uidText } from "../../store/storedAccount";

/** The QR code that pays the plan; the checkout loop runs while the panel is shown. */
export function PaymentPanel({ plan }: { plan: PlanRow }) {
  const store = useAppStore();
  const { account, paymentCheckout } = useAppState();
  const uid = account && uidText(account.uid);
  const signedIn = account !== null;

  useEffect(() => {
    if (!signedIn) return;
    void store.startPaymentCheckout(plan.id);
    return () => store.stopPaymentCheckout();
  }, [store, plan.id, uid, signedIn]);

  const subscription = paymentCheckout?.session.mode === "subscription";
  const qrDataUrl = paymentCheckout?.qrDataUrl || null;
  const openSite = () => {
    store.ipc.openExternal(siteOrigin).catch(() => undefined);
  };
  const helpLink = "text-[10px] leading-5 text-[#878c98] underline transition-colors hover:text-[#0f5223]";

  return (
    <section
      aria-label={subscription ? "扫码订阅" : "扫码支付"}
      className="relative h-[490px] min-h-[490px] w-[228px] overflow-hidden rounded-[10px] border border-[rgba(117,139,128,0.06)] bg-[linear-gradient(165.027deg,#f1f9f4,#cef0dd)] text-center"
    >
      <p className="absolute inset-x-0 top-[77px] flex h-[34px] items-end justify-center text-[#202124]">
        <span className="mb-1.5 text-[14px] font-bold text-[#1f1f1f]">¥</span>
        <span className="ml-[3px] text-[28px] font-bold leading-[34px]">{plan.total}</span>
      </p>
      <button
        type="button"
        aria-label="打开支付页面"
        disabled={!qrDataUrl}
        onClick={() => {
          const url = paymentCheckout?.checkoutUrl;
          if (url) store.ipc.openExternal(url).catch(() => undefined);
        }}
        className="absolute left-1/2 top-[117px] flex -translate-x-1/2 size-[148px] items-center justify-center rounded-[16px] border-2 border-[rgba(22,179,116,0.45)] bg-white shadow-[0_8px_11px_rgba(15,82,35,0.08)] transition enabled:hover:border-[#16b374] enabled:hover:shadow-[0_9px_14px_rgba(15,82,35,0.12)] enabled:active:scale-[0.98]"
      >
        {qrDataUrl ? (
          <img src={qrDataUrl} alt={`${plan.name}支付二维码`} className="h-[133px] w-[132px]" />
        ) : signedIn ? (
          <span
            role="status"
            aria-label="正在生成二维码"
            className="size-8 animate-spin rounded-full border-[3px] border-[#d5e6dc] border-t-[#16b374]"
          />
        ) : (
          <span className="px-4 text-[11px] leading-5 text-[#68736d]">登录后生成支付二维码</span>
        )}
      </button>
      <p className="absolute left-1/2 top-[278px] w-[161px] -translate-x-1/2 whitespace-nowrap text-left text-[10.3px] font-medium leading-3 text-[#3b3b3b]">
        手机扫码 · 即刻开通会员权益
      </p>
      <div
        role="img"
        aria-label="支持支付宝、微信支付和 Stripe"
        className="absolute inset-x-0 top-[304px] flex h-[19px] items-center justify-center gap-4"
      >
        <span className="block h-[19px] w-[55px] overflow-hidden">
          <img src={paymentMethods} alt="" className="h-[19px] w-[96px] max-w-none" />
        </span>
        <img src={membershipIcons.cardMark} alt="" className="size-[19px] rounded-[3px]" />
      </div>
      {/* As wide as its text, so that the keyboard ring goes round the link and not round the panel's width. */}
      <button
        type="button"
        onClick={openSite}
        className="absolute left-1/2 top-[412px] -translate-x-1/2 whitespace-nowrap rounded-[2px] text-[10px] transition-opacity hover:opacity-70 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[#14b866]"
      >
        <span className="text-[#878c98]">请阅读</span>
        <span className="text-[#1e1e1e]">《用户订阅条款》</span>
      </button>
      <div className="absolute inset-x-0 top-[435px] flex justify-center gap-[19px]">
        <button type="button" onClick={openSite} className={helpLink}>
          {subscription ? "如何取消?" : "支付帮助"}
        </button>
        <button type="button" onClick={openSite} className={helpLink}>
          {subscription ? "恢复订阅" : "联系客服"}
        </button>
      </div>
    </section>
  );
}
