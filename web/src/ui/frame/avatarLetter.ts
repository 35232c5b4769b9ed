/** The account chip's letter: the e-mail's first non-blank character in upper case, else "V". */
export function avatarLetter(email: string | null | undefined): string {
  const first = Array.from((email ?? "").trim())[0] ?? "";
  return first.toUpperCase() || "V";
}
