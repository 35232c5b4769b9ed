import { describe, expect, it } from "vitest";
import { ApiError } from "../src/api/apiError";
import { emailLoginErrorText, socialLoginErrorText } from "../src/api/errorTexts";

describe("emailLoginErrorText", () => {
  it.each([
    ["REGION_NOT_SUPPORTED", "当前地区暂不提供服务"],
    ["POW_INVALID", "验证失败，请重试"],
    ["POW_BAD_CHALLENGE", "验证失败，请重试"],
    ["OTP_INVALID", "验证码错误或已过期"],
    ["INVALID_CODE", "验证码错误或已过期"],
    ["OTP_RATE_LIMITED", "发送过于频繁，请稍后再试"],
    ["RATE_LIMITED", "发送过于频繁，请稍后再试"],
    ["EMAIL_INVALID", "请输入有效的邮箱地址"],
    ["SESSION_UNAVAILABLE", "登录服务暂不可用，请稍后重试"],
    ["HTTP_502", "请求失败（HTTP_502），请重试"],
    ["toString", "请求失败（toString），请重试"],
  ])("%s → %s", (code, text) => {
    expect(emailLoginErrorText(new ApiError(code, 400))).toBe(text);
  });

  it.each([new Error("x"), "text", new DOMException("t", "TimeoutError"), null])("a failure that is not an ApiError is the network text", (failure) => {
    expect(emailLoginErrorText(failure)).toBe("网络连接失败，请检查网络");
  });
});

describe("socialLoginErrorText", () => {
  it.each([
    ["GOOGLE_AUTH_INVALID", "Google 登录验证失败，请重试"],
    ["APPLE_AUTH_INVALID", "Apple 登录验证失败，请重试"],
    ["APPLE_AUTH_CANCELLED", "已取消 Apple 登录"],
    ["DESKTOP_AUTH_EXPIRED", "登录请求已过期，请重新发起"],
    ["DESKTOP_AUTH_NOT_FOUND", "登录请求已过期，请重新发起"],
    ["DESKTOP_AUTH_UNAVAILABLE", "登录服务暂不可用，请稍后重试"],
    ["SESSION_UNAVAILABLE", "登录服务暂不可用，请稍后重试"],
    ["REGION_NOT_SUPPORTED", "当前地区暂不提供服务"],
    ["DESKTOP_AUTH_DENIED", "登录失败（DESKTOP_AUTH_DENIED），请重试"],
  ])("%s → %s", (code, text) => {
    expect(socialLoginErrorText(new ApiError(code, 401))).toBe(text);
  });

  it("a failure that is not an ApiError is the network text", () => {
    expect(socialLoginErrorText(new TypeError("x"))).toBe("无法完成登录，请检查网络后重试");
  });
});
