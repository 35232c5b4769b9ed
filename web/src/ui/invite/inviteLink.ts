import { siteOrigin } from "../../config/constants";
import { uidText } from "../../store/storedAccount";

/** The user's invitation to the download page; null without a uid. */
export function inviteLink(uid: unknown): string | null {
  const text = uidText(uid);
  return text === null ? null : `${siteOrigin}/download?invited_by=${encodeURIComponent(text)}`;
}

/** A new e-mail with the link in its body; the user chooses the recipient. */
export function inviteMailto(link: string): string {
  const subject = "邀请你使用澄舟 Velmora";
  const body = `和我一起轻松访问国内内容：${link}`;
  return `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
