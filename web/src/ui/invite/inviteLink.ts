import { siteOrigin } from "../../config/constants";

/** The user's invitation to the download page; null without a uid. */
export function inviteLink(uid: unknown): string | null {
  if (uid === null || uid === undefined || uid === "") return null;
  return `${siteOrigin}/download?invited_by=${encodeURIComponent(String(uid))}`;
}

/** A new e-mail with the link in its body; the user chooses the recipient. */
export function inviteMailto(link: string): string {
  const subject = "邀请你使用澄舟 Velmora";
  const body = `和我一起轻松访问国内内容：${link}`;
  return `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
