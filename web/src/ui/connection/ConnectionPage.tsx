import { useEffect, useId, useState } from "react";
import modeGlobal from "../../assets/mode-global.svg";
import modeSmart from "../../assets/mode-smart.svg";
import type { TunnelPhase } from "../../store/clientStore";
import { tunnelModeDescription, tunnelModeLabel, tunnelModes, type TunnelMode } from "../../tunnel/tunnelModes";
import { useAppState, useAppStore } from "../storeContext";
import { orbGlyphs } from "./orbGlyphs";
import { timerText } from "./timerText";

interface PhaseLook {
  pill: string;
  pillClass: string;
  dotClass: string;
  orb: string;
}

const pulse = "bg-[#fb8124] animate-[connectionOrbDot_1s_ease-in-out_infinite_alternate]";

const phaseLooks: Record<TunnelPhase, PhaseLook> = {
  idle: {
    pill: "未连接",
    pillClass: "bg-[#fffceb] text-[#823000]",
    dotClass: "bg-[#fb8124] shadow-[0_0_0_3px_rgba(251,129,36,0.25)]",
    orb: "点击连接",
  },
  connecting: { pill: "连接中", pillClass: "bg-[#fffceb] text-[#823000]", dotClass: pulse, orb: "连接中" },
  connected: {
    pill: "已连接",
    pillClass: "bg-[#e6f4ea] text-[#137333]",
    dotClass: "bg-[#1e8e3e] shadow-[0_0_0_3px_rgba(30,142,62,0.18)]",
    orb: "已连接",
  },
  disconnecting: { pill: "断开中", pillClass: "bg-[#fffceb] text-[#823000]", dotClass: pulse, orb: "断开中" },
  failed: {
    pill: "连接失败",
    pillClass: "bg-[#ffeceb] text-[#cf1322]",
    dotClass: "bg-[#cf1322] shadow-[0_0_0_3px_rgba(207,19,34,0.25)]",
    orb: "连接失败",
  },
};

const modePictures: Record<TunnelMode, { url: string; sizeClass: string }> = {
  smart: { url: modeSmart, sizeClass: "h-[18px] w-[15px]" },
  global: { url: modeGlobal, sizeClass: "size-[14px]" },
};

const bubbleDelayMs = 900;
const bubbleEndMs = 2000;

/** The current time, refreshed every second while connected. */
function useClock(connected: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!connected) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [connected]);
  return now;
}

/** Shown once, 0.9 s to 2 s after the phase turns "connected" (or the page opens connected). */
function useHintBubble(connected: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    setShown(false);
    if (!connected) return;
    const show = setTimeout(() => setShown(true), bubbleDelayMs);
    const hide = setTimeout(() => setShown(false), bubbleEndMs);
    return () => {
      clearTimeout(show);
      clearTimeout(hide);
    };
  }, [connected]);
  return shown;
}

function ModeButton({ mode, active, onClick }: { mode: TunnelMode; active: boolean; onClick: () => void }) {
  const picture = modePictures[mode];
  const mask = `url("${picture.url}") center / contain no-repeat`;
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={`flex h-8 w-[101px] items-center justify-center gap-1.5 rounded-full text-[13px] transition ${
        active
          ? "bg-white font-semibold text-[#11b764] shadow-[0_2px_6px_rgba(0,0,0,0.06),0_0_0_0.5px_rgba(0,0,0,0.04)]"
          : "font-medium text-[#444746] hover:bg-white/70"
      }`}
    >
      <span aria-hidden="true" className={`block shrink-0 bg-current ${picture.sizeClass}`} style={{ mask, WebkitMask: mask }} />
      {tunnelModeLabel(mode)}
    </button>
  );
}

export function ConnectionPage() {
  const store = useAppStore();
  const { phase, connectedAt, tunnelMode, cityHint, fetchingCityHint, fetchingSubscription, nodes } = useAppState();
  const connected = phase === "connected";
  const now = useClock(connected);
  const bubble = useHintBubble(connected);
  const look = phaseLooks[phase];
  const spinning = phase === "connecting" || phase === "disconnecting";
  const timerId = useId();

  useEffect(() => {
    void store.refreshCityHint();
  }, [store]);

  const region = cityHint ?? (fetchingCityHint ? "正在识别地区" : "当前地区未知");
  const advice =
    phase === "failed"
      ? "连接失败，请重试"
      : connected
        ? "系统已自动匹配低延迟通道，请放心使用"
        : tunnelModeDescription(tunnelMode);

  return (
    <div className="h-full overflow-y-auto bg-[#fafcfb]">
      <div className="relative min-h-[572px] overflow-hidden">
        <div
          aria-hidden="true"
          className="pointer-events-none absolute left-1/2 top-[-18px] size-[515px] -translate-x-1/2 rounded-full bg-[radial-gradient(circle,rgba(0,230,118,0.16)_0%,rgba(29,233,182,0.05)_50%,rgba(29,233,182,0)_72%)]"
        />
        <div className="relative flex flex-col items-center pt-[90px]">
          <div className={`flex h-[30px] items-center gap-[7px] rounded-full px-3.5 text-[13px] font-semibold ${look.pillClass}`}>
            <span className={`size-[7px] rounded-[3.5px] ${look.dotClass}`} />
            {look.pill}
          </div>
          <div className="relative mt-[17px]">
            <button
              type="button"
              aria-label={look.orb}
              aria-describedby={connected ? timerId : undefined}
              onClick={() => void store.toggleConnection()}
              className={`connection-orb connection-orb--${phase}`}
            >
              <span className={`connection-orb__ring${spinning ? " is-spinning" : ""}`} />
              <span className="connection-orb__sphere">
                {connected ? null : (
                  <img
                    src={orbGlyphs[phase]}
                    alt=""
                    aria-hidden="true"
                    className={`connection-orb__icon connection-orb__icon--${phase}`}
                  />
                )}
              </span>
            </button>
            {/*
              The timer is drawn over the sphere but is not the orb's text: it is no label of the button (named by
              its phase), it describes it. Hidden from browse mode, where the description already reads it.
            */}
            {connected ? (
              <span aria-hidden="true" className="pointer-events-none absolute inset-0 flex items-center justify-center">
                <span className="connection-orb__connected-content">
                  <span id={timerId} className="connection-orb__timer">
                    {timerText(connectedAt, now)}
                  </span>
                </span>
              </span>
            ) : null}
            {bubble ? (
              <div
                role="status"
                className="pointer-events-none absolute left-1/2 top-[221px] z-10 flex h-9 w-[121px] -translate-x-1/2 items-center justify-center rounded-full border border-white/10 bg-[#4a4a4a]"
              >
                <span className="absolute left-1/2 top-[-5px] size-3 -translate-x-1/2 rotate-45 rounded-[2px] border-l border-t border-white/10 bg-[#4a4a4a]" />
                <span className="relative whitespace-nowrap text-[13px] font-medium text-white">点击停止连接</span>
              </div>
            ) : null}
          </div>
        </div>
        <div className="absolute inset-x-0 top-[411px] flex flex-col items-center gap-[18px]">
          <div className="flex flex-col items-center gap-1 text-center">
            <div className="flex h-[19px] items-center gap-1.5 text-[13.2px] font-semibold text-[#1f1f1f]">
              <span aria-hidden="true">📍</span>
              <span>{region}</span>
              {nodes.length > 0 && phase !== "failed" ? (
                <span className="rounded-full bg-[#e6f4ea] px-2 py-0.5 text-[11px] font-semibold text-[#137333]">最优路线</span>
              ) : null}
              {fetchingCityHint || fetchingSubscription ? (
                <span
                  data-testid="region-spinner"
                  className="size-3 animate-spin rounded-full border border-[#747775]/40 border-t-[#137333]"
                />
              ) : null}
            </div>
            <p className="text-[12.5px] text-[#747775]">{advice}</p>
          </div>
          <div className="flex h-10 items-center rounded-full bg-[#f0f4f2] p-1">
            {tunnelModes.map((mode) => (
              <ModeButton key={mode} mode={mode} active={mode === tunnelMode} onClick={() => void store.selectMode(mode)} />
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}
