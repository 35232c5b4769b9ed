import { platformDisplayName, platformOnComputerText, siteOrigin } from "../../config/constants";
import { ModalDialog } from "../frame/ModalDialog";
import { PrimaryButton } from "../frame/PrimaryButton";
import { useAppState, useAppStore } from "../storeContext";

const proBenefits = [
  { title: "大陆身份解锁", detail: "B 站等大陆平台账号登录、观看与投币" },
  { title: "画质下限保障", detail: "高清/蓝光画质稳定，直播不卡顿" },
  { title: "多设备同时在线", detail: "手机、电脑同时连接，账号互通" },
];

export function ProDialog() {
  const store = useAppStore();
  const { account } = useAppState();
  return (
    <ModalDialog title="澄舟 Pro" width={440} onClose={() => store.setShowPaywall(false)}>
      <div className="flex flex-col gap-4 p-6">
        <div className="flex flex-col items-center gap-1.5 text-center">
          <span className="text-[30px]">👑</span>
          <p className="text-[16px] font-semibold text-vtext">连接需要澄舟 Pro 会员</p>
          <p className="text-[12px] text-vsecondary">{`${platformDisplayName} 版暂不支持应用内购买`}</p>
        </div>
        <ul className="flex flex-col gap-2.5">
          {proBenefits.map((item) => (
            <li key={item.title} className="flex gap-2.5">
              <span className="mt-0.5 text-[14px] text-brand">✔</span>
              <div>
                <p className="text-[14px] font-medium text-vtext">{item.title}</p>
                <p className="text-[12px] text-vsecondary">{item.detail}</p>
              </div>
            </li>
          ))}
        </ul>
        <p className="text-center text-[12px] leading-relaxed text-vsecondary">
          {`请在澄舟 App（iOS/Android）内完成订阅，或访问官网了解套餐；订阅后使用同一邮箱登录即可${platformOnComputerText}使用。`}
        </p>
        <PrimaryButton
          text="访问官网"
          onClick={() => {
            store.ipc.openExternal(siteOrigin).catch(() => undefined);
          }}
        />
        {account ? null : (
          <button
            type="button"
            onClick={() => {
              store.setShowPaywall(false);
              store.setShowLogin(true);
            }}
            className="text-center text-[13px] text-vsecondary transition-opacity hover:opacity-70"
          >
            先登录账号
          </button>
        )}
      </div>
    </ModalDialog>
  );
}
