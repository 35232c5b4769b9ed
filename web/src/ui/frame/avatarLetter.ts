import { textOrNone } from "../../store/helpers";

/** The account chip's letter: the e-mail's first non-blank character in upper case, else "V". */
export function avatarLetter(email: unknown): string {
  const first = Array.from((textOrNone(email) ?? "").trim())[0] ?? "";
  return first.toUpperCase() || "V";
}
