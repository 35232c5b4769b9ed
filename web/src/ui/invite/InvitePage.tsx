import { icons } from "../icons";
import { useAppState, useAppStore } from "../storeContext";
import { copyToClipboard } from "./copyToClipboard";
import { inviteLink, inviteMailto } from "./inviteLink";

type Tone = "wechat" | "mail" | "plain";

const toneClasses: Record<Tone, string> = {
  wechat: "bg-gradient-to-b from-[#2dc100] to-[#07c160]",
  mail: "bg-gradient-to-b from-[#3594ff] to-[#0066ee]",
  plain: "border border-[#e2e8e5] bg-white",
};

interface ShareTargetProps {
  icon: string;
  label: string;
  tone: Tone;
  onClick: () => void;
}

function ShareTarget({ icon, label, tone, onClick }: ShareTargetProps) {
  return (
    <button type="button" onClick={onClick} className="group flex w-14 flex-col items-center gap-2">
      <span
        className={`flex size-12 items-center justify-center rounded-[13px] shadow-[0_4px_5px_rgba(0,0,0,0.06)] transition-transform group-hover:-translate-y-0.5 ${toneClasses[tone]}`}
      >
        <img src={icon} alt="" className="size-6" />
      </span>
      <span className="whitespace-nowrap text-[12px] font-medium text-[#444746]">{label}</span>
    </button>
  );
}

const heading = (
  <>
    把熟悉的生活，
    <br />
    也分享给朋友。
  </>
);

export function InvitePage() {
  const store = useAppStore();
  const { account } = useAppState();
  const link = account ? inviteLink(account.uid) : null;

  if (!link) {
    return (
      <div className="flex h-full items-center justify-center bg-[#fafcfb] px-8">
        <div className="max-w-[360px] text-center">
          <h1 className="text-[26px] font-bold leading-[1.25] tracking-[-0.3px] text-[#1f1f1f]">{heading}</h1>
          <p className="mt-4 text-[13px] leading-6 text-[#747775]">登录后即可生成专属邀请链接，邀请朋友下载并注册。</p>
          <button
            type="button"
            onClick={() => store.setShowLogin(true)}
            className="mt-7 rounded-full bg-[#191c1a] px-6 py-3 text-[13px] font-semibold text-white transition-colors hover:bg-black"
          >
            登录账号
          </button>
        </div>
      </div>
    );
  }

  const copy = async (notice: string) => {
    store.showToast((await copyToClipboard(link)) ? notice : "复制失败，请稍后重试");
  };

  return (
    <div className="h-full overflow-y-auto bg-[#fafcfb]">
      <div className="mx-auto max-w-[488px] pb-12 pt-16">
        <h1 className="text-[26px] font-bold leading-[1.17] tracking-[-0.3px] text-[#1f1f1f]">{heading}</h1>
        <p className="mt-3 text-[13.5px] text-[#747775]">发送你的邀请链接，让朋友也能轻松访问国内内容。</p>
        <p className="mt-[61px] text-[13px] font-semibold text-[#1f1f1f]">链接分享</p>
        <div className="mt-3 flex h-[58px] items-center gap-3 rounded-2xl border border-[#e1e7e4] bg-white px-[18px] shadow-[0_4px_7px_rgba(0,0,0,0.02)]">
          <img src={icons.inviteLink} alt="" className="size-[18px] shrink-0" />
          <span className="shrink-0 whitespace-nowrap text-[13.5px] font-medium text-[#444746]">你的专属链接</span>
          <span className="min-w-0 flex-1 truncate rounded-[6px] bg-[#eff3f1] px-2.5 py-1 text-[11.3px] font-medium text-[#747775]">
            {link.replace(/^https:\/\//, "")}
          </span>
          <button
            type="button"
            onClick={() => void copy("邀请链接已复制")}
            className="flex h-[38px] shrink-0 items-center gap-2 rounded-full bg-[#191c1a] px-5 text-[13px] font-semibold text-white transition hover:bg-black active:scale-[0.98]"
          >
            <img src={icons.copyLink} alt="" className="size-[15px]" />
            <span className="whitespace-nowrap">复制邀请链接</span>
          </button>
        </div>
        <div className="mt-9 flex items-center gap-3 text-[12px] text-[#747775]">
          <span className="h-px flex-1 bg-[#e4eae7]" />
          或直接分享到
          <span className="h-px flex-1 bg-[#e4eae7]" />
        </div>
        <div className="mt-7 flex justify-center gap-[38px]">
          <ShareTarget icon={icons.shareWechat} label="微信" tone="wechat" onClick={() => void copy("邀请链接已复制，可粘贴到微信")} />
          <ShareTarget
            icon={icons.shareMail}
            label="邮件"
            tone="mail"
            onClick={() => {
              store.ipc.openExternal(inviteMailto(link)).catch(() => undefined);
            }}
          />
        </div>
      </div>
    </div>
  );
}
