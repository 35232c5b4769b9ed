import { isApiError } from "./apiError";

const emailTexts: Record<string, string> = {
  REGION_NOT_SUPPORTED: "当前地区暂不提供服务",
  POW_INVALID: "验证失败，请重试",
  POW_BAD_CHALLENGE: "验证失败，请重试",
  OTP_INVALID: "验证码错误或已过期",
  INVALID_CODE: "验证码错误或已过期",
  OTP_RATE_LIMITED: "发送过于频繁，请稍后再试",
  RATE_LIMITED: "发送过于频繁，请稍后再试",
  EMAIL_INVALID: "请输入有效的邮箱地址",
  SESSION_UNAVAILABLE: "登录服务暂不可用，请稍后重试",
};

const socialTexts: Record<string, string> = {
  GOOGLE_AUTH_INVALID: "Google 登录验证失败，请重试",
  APPLE_AUTH_INVALID: "Apple 登录验证失败，请重试",
  APPLE_AUTH_CANCELLED: "已取消 Apple 登录",
  DESKTOP_AUTH_EXPIRED: "登录请求已过期，请重新发起",
  DESKTOP_AUTH_NOT_FOUND: "登录请求已过期，请重新发起",
  DESKTOP_AUTH_UNAVAILABLE: "登录服务暂不可用，请稍后重试",
  SESSION_UNAVAILABLE: "登录服务暂不可用，请稍后重试",
  REGION_NOT_SUPPORTED: "当前地区暂不提供服务",
};

/** What the e-mail sign-in shows for a failure of the code request or the verification. */
export function emailLoginErrorText(failure: unknown): string {
  if (!isApiError(failure)) return "网络连接失败，请检查网络";
  return Object.hasOwn(emailTexts, failure.code)
    ? (emailTexts[failure.code] as string)
    : `请求失败（${failure.code}），请重试`;
}

/** What the browser sign-in shows for a failure. */
export function socialLoginErrorText(failure: unknown): string {
  if (!isApiError(failure)) return "无法完成登录，请检查网络后重试";
  return Object.hasOwn(socialTexts, failure.code)
    ? (socialTexts[failure.code] as string)
    : `登录失败（${failure.code}），请重试`;
}
