import { ApiError, isApiError } from "../api/apiError";
import {
  cancelDesktopAttempt,
  cancelQrSession,
  createDesktopAttempt,
  createQrSession,
  exchangeDesktopAttempt,
  pollDesktopAttempt,
  pollQrSession,
  requestEmailCode,
  verifyEmailCode,
  type SocialProvider,
} from "../api/endpoints";
import { emailLoginErrorText, socialLoginErrorText } from "../api/errorTexts";
import type { QrPollAnswer, QrSession, VerifiedSession } from "../api/types";
import { platformWord, qrLoginUrl } from "../config/constants";
import type { ClientStore } from "./clientStore";
import { delay, delayUnlessAborted, isValidEmail, parseTime, textOrNone } from "./helpers";
import { initialQrState, type AuthPhase } from "./state";

const ignore = () => undefined;

export async function sendLoginCode(store: ClientStore): Promise<void> {
  const { auth } = store.getSnapshot();
  if (auth.phase === "sendingCode") return;
  const email = auth.email.trim().toLowerCase();
  if (!isValidEmail(email)) {
    store.patchAuth({ errorText: "请输入有效的邮箱地址" });
    return;
  }
  store.patchAuth({ email, phase: "sendingCode", errorText: null });
  try {
    await requestEmailCode(email);
    store.patchAuth({ phase: "codeSent" });
  } catch (failure) {
    store.patchAuth({ phase: "idle", errorText: emailLoginErrorText(failure) });
  }
}

const sixDigits = /^[0-9]{6}$/;

export async function verifyLoginCode(store: ClientStore): Promise<void> {
  const { auth } = store.getSnapshot();
  if (auth.phase !== "codeSent" && auth.phase !== "verifying") return;
  const code = auth.code.trim();
  if (!sixDigits.test(code)) {
    store.patchAuth({ errorText: "请输入 6 位验证码" });
    return;
  }
  store.patchAuth({ phase: "verifying", errorText: null });
  try {
    await store.applyVerifiedSession(await verifyEmailCode(auth.email, code));
  } catch (failure) {
    store.patchAuth({ phase: "codeSent", errorText: emailLoginErrorText(failure) });
  }
}

const browserPhases: readonly AuthPhase[] = ["openingBrowser", "waitingBrowser", "exchanging"];

/** The failure that ends an attempt whose poll answered neither "pending" nor "authorized". */
function attemptEnded(status: string, errorCode: string | null | undefined): ApiError {
  const code = errorCode ? errorCode : `DESKTOP_AUTH_${status.toUpperCase()}`;
  return new ApiError(code, status === "expired" ? 410 : 401);
}

/**
 * The browser sign-in: create an attempt, open the browser, poll until the attempt is authorized and
 * exchange it for a session. Abandonment (`cancelSocialLogin`) is checked after every request and
 * wait, before anything is written.
 */
export async function startSocialLogin(store: ClientStore, provider: SocialProvider): Promise<void> {
  if (browserPhases.includes(store.getSnapshot().auth.phase)) return;
  await store.cancelSocialLogin();
  const abort = new AbortController();
  const { signal } = abort;
  store.desktopAuthAbort = abort;
  store.patchAuth({ phase: "openingBrowser", errorText: null });
  try {
    const attempt = await createDesktopAttempt(provider, platformWord);
    if (signal.aborted) {
      await cancelDesktopAttempt(attempt).catch(ignore);
      return;
    }
    store.desktopAuthAttempt = attempt;
    await store.ipc.openExternal(attempt.browserUrl);
    if (signal.aborted) return;
    store.patchAuth({ phase: "waitingBrowser" });
    for (;;) {
      const poll = await pollDesktopAttempt(attempt);
      if (signal.aborted) return;
      if (poll.status === "authorized") {
        store.patchAuth({ phase: "exchanging" });
        const session = await exchangeDesktopAttempt(attempt);
        if (signal.aborted) return;
        store.desktopAuthAttempt = null;
        store.desktopAuthAbort = null;
        await store.applyVerifiedSession(session);
        return;
      }
      if (poll.status !== "pending") throw attemptEnded(poll.status, poll.errorCode);
      const timeLeft = (parseTime(poll.expiresAt) ?? 0) - Date.now();
      if (timeLeft <= 0) throw new ApiError("DESKTOP_AUTH_EXPIRED", 410);
      await delay(Math.min(attempt.pollIntervalMs, timeLeft), signal);
    }
  } catch (failure) {
    if (signal.aborted) return;
    const attempt = store.desktopAuthAttempt;
    store.desktopAuthAttempt = null;
    if (attempt) void cancelDesktopAttempt(attempt).catch(ignore);
    store.patchAuth({ phase: "idle", errorText: socialLoginErrorText(failure) });
  } finally {
    if (store.desktopAuthAbort === abort) store.desktopAuthAbort = null;
  }
}

/** Abandons the running browser sign-in and withdraws its attempt from the back-end. */
export async function cancelSocialLogin(store: ClientStore): Promise<void> {
  store.desktopAuthAbort?.abort();
  store.desktopAuthAbort = null;
  const attempt = store.desktopAuthAttempt;
  store.desktopAuthAttempt = null;
  if (attempt) await cancelDesktopAttempt(attempt).catch(ignore);
}

const qrFreshForMs = 5_000;
const qrSuccessShownMs = 2_000;
const qrRateLimitedBackoffMs = 10_000;
const qrShortestBackoffMs = 500;

function holdsSession(answer: QrPollAnswer): answer is VerifiedSession {
  return typeof answer === "object" && answer !== null && "accessToken" in answer;
}

function statusOf(answer: QrPollAnswer): unknown {
  return typeof answer === "object" && answer !== null ? (answer as { status?: unknown }).status : undefined;
}

/** How one QR session's polling ended: replaced by a new session, or the loop is over. */
type QrOutcome = "replace" | "stop";

/**
 * The QR sign-in loop: show a session's code, poll it, replace it when it expires or the back-end
 * forgets it, and sign in once the phone confirms. One loop at a time (`qrAbort`).
 */
export async function startQrLogin(store: ClientStore): Promise<void> {
  const state = store.getSnapshot();
  if (!state.showLogin || state.account !== null || state.qr.phase === "succeeded" || store.qrAbort) return;
  const shown = store.qrSession;
  if (shown && state.qr.phase === "pending" && (parseTime(shown.expiresAt) ?? 0) - Date.now() > qrFreshForMs) return;

  const abort = new AbortController();
  store.qrAbort = abort;
  try {
    await runQrCycles(store, abort.signal);
  } finally {
    if (store.qrAbort === abort) store.qrAbort = null;
  }
}

async function runQrCycles(store: ClientStore, signal: AbortSignal): Promise<void> {
  for (;;) {
    store.set({ qr: { ...initialQrState(), phase: "loading" } });
    let session: QrSession;
    try {
      session = await createQrSession(platformWord);
    } catch {
      if (!signal.aborted) store.set({ qr: { ...initialQrState(), phase: "error" } });
      return;
    }
    if (signal.aborted) {
      await cancelQrSession(session.pollSecret).catch(ignore);
      return;
    }
    const expiry = parseTime(session.expiresAt) ?? 0;
    if (expiry <= Date.now()) {
      // A session that is over on arrival (a clock far ahead of the back-end's) would be replaced
      // again at once, without end; the user retries by a click instead.
      await cancelQrSession(session.pollSecret).catch(ignore);
      if (!signal.aborted) store.set({ qr: { ...initialQrState(), phase: "error" } });
      return;
    }
    store.qrSession = session;
    store.qrPollSecret = session.pollSecret;
    store.set({ qr: { phase: "pending", content: qrLoginUrl(session.code), email: null } });

    if ((await pollQrUntilDone(store, session, expiry, signal)) === "stop") return;

    if (signal.aborted) return;
    await cancelQrSession(session.pollSecret).catch(ignore);
    if (signal.aborted) return;
    store.qrSession = null;
    store.qrPollSecret = null;
  }
}

async function pollQrUntilDone(
  store: ClientStore,
  session: QrSession,
  expiry: number,
  signal: AbortSignal,
): Promise<QrOutcome> {
  for (;;) {
    const timeLeft = expiry - Date.now();
    if (timeLeft <= 0) return "replace";
    if (!(await delayUnlessAborted(Math.min(session.pollIntervalMs, timeLeft), signal))) return "stop";
    let answer: QrPollAnswer;
    try {
      answer = await pollQrSession(session.pollSecret);
    } catch (failure) {
      if (signal.aborted) return "stop";
      if (isApiError(failure) && failure.code === "QR_NOT_FOUND") return "replace";
      const backoff =
        isApiError(failure) && failure.statusCode === 429 ? qrRateLimitedBackoffMs : session.pollIntervalMs;
      const wait = Math.min(backoff, Math.max(qrShortestBackoffMs, timeLeft));
      if (!(await delayUnlessAborted(wait, signal))) return "stop";
      continue;
    }
    if (signal.aborted) return "stop";
    if (holdsSession(answer)) {
      await finishQrSignIn(store, answer);
      return "stop";
    }
    const status = statusOf(answer);
    if (status === "expired") return "replace";
    if (status === "cancelled") {
      store.set({ qr: { ...initialQrState(), phase: "error" } });
      return "stop";
    }
  }
}

/**
 * The phone confirmed: show who signed in for two seconds, then sign in. From here the loop is out of
 * `stopQrLogin`'s reach, so closing the window meanwhile still signs the user in.
 */
async function finishQrSignIn(store: ClientStore, answer: VerifiedSession): Promise<void> {
  store.set({ qr: { ...store.getSnapshot().qr, phase: "succeeded", email: textOrNone(answer.user?.email) } });
  store.qrSession = null;
  store.qrPollSecret = null;
  store.qrAbort = null;
  await delay(qrSuccessShownMs);
  try {
    await store.applyVerifiedSession(answer);
  } catch {
    if (store.getSnapshot().qr.phase === "succeeded") store.set({ qr: { ...initialQrState(), phase: "error" } });
  }
}

/** Ends the QR loop, withdraws its session from the back-end and empties the QR sub-state. */
export async function stopQrLogin(store: ClientStore): Promise<void> {
  const pollSecret = store.qrPollSecret;
  store.qrPollSecret = null;
  store.qrSession = null;
  store.qrAbort?.abort();
  store.qrAbort = null;
  if (pollSecret !== null) await cancelQrSession(pollSecret).catch(ignore);
  store.set({ qr: initialQrState() });
}
