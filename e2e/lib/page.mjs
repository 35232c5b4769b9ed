// What the suite reads from and does to the page, the way a user sees and clicks it.
import { waitUntil } from "./webdriver.mjs";

/** Started, with the stored session restored (or found missing). */
export async function waitReady(session, timeoutMs = 20000) {
  await waitUntil("the page to be ready", () =>
    session.execute(`const text = document.body.innerText;
      return !text.includes('正在启动…') && !text.includes('恢复登录中') && document.querySelector('.connection-orb') !== null;`),
  { timeoutMs });
}

/** The connection phase the orb shows ("idle", "connecting", "connected", "disconnecting", "failed"). */
export function phase(session) {
  return session.execute(`
    const orb = document.querySelector('.connection-orb');
    if (!orb) return null;
    const look = [...orb.classList].find((name) => name.startsWith('connection-orb--'));
    return look ? look.slice('connection-orb--'.length) : null;`);
}

export async function waitPhase(session, wanted, timeoutMs = 30000) {
  await waitUntil(`the phase "${wanted}"`, async () => (await phase(session)) === wanted, { timeoutMs });
}

export function bodyText(session) {
  return session.execute("return document.body.innerText;");
}

export async function waitText(session, text, timeoutMs = 15000) {
  await waitUntil(`the page to show "${text}"`, async () => (await bodyText(session)).includes(text), { timeoutMs });
}

export async function waitGone(session, css, timeoutMs = 15000) {
  await waitUntil(`${css} to go`, () => session.execute("return document.querySelector(arguments[0]) === null;", [css]), {
    timeoutMs,
  });
}

export async function waitFor(session, css, timeoutMs = 15000) {
  return waitUntil(`${css} to appear`, () => session.find(css), { timeoutMs });
}

export async function clickButton(session, text, scope = "") {
  const button = await waitUntil(`a button "${text}"`, () => session.findByText(`${scope} button`.trim(), text));
  await session.click(button);
}

export async function clickOrb(session) {
  await session.click(await session.find(".connection-orb"));
}

/** The mode whose button is pressed. */
export function activeMode(session) {
  return session.execute(
    "const b = document.querySelector('button[aria-pressed=\"true\"]'); return b ? b.innerText.trim() : null;",
  );
}

export function maskEmail(email) {
  const at = email.indexOf("@");
  const local = email.slice(0, at);
  return `${local.slice(0, 1)}****${local.length >= 2 ? local.slice(-1) : ""}@${email.slice(at + 1)}`;
}
