/** Suffixes of mainland video, music, audio and live-streaming services that smart mode tunnels. */
export const defaultMediaDomains: readonly string[] = [
  "bilibili.com",
  "bilivideo.com",
  "bilivideo.cn",
  "hdslb.com",
  "biliapi.net",
  "biliapi.com",
  "iqiyi.com",
  "iqiyipic.com",
  "qiyi.com",
  "71.am",
  "youku.com",
  "ykimg.com",
  "v.qq.com",
  "video.qq.com",
  "y.qq.com",
  "music.163.com",
  "music.126.net",
  "mgtv.com",
  "hitv.com",
  "douyin.com",
  "douyinvod.com",
  "ixigua.com",
  "kuaishou.com",
  "huya.com",
  "douyu.com",
  "douyucdn.cn",
  "ximalaya.com",
  "xmcdn.com",
  "kugou.com",
  "kuwo.cn",
  "migu.cn",
  "cctv.com",
  "cntv.cn",
  "acfun.cn",
];

/**
 * The HTTP DNS services that mainland media apps ask for their CDN hosts: answered through the
 * tunnel, they point the apps at mainland edges.
 */
export const defaultMediaIps: readonly string[] = ["119.29.0.0/16", "203.107.1.0/24"];

/** A video CDN host that serves viewers abroad from nearby edges, so it always goes direct. */
export const videoCdnHost = "upos-sz-mirrorcosov.bilivideo.com";

/** Public resolvers: one in mainland China, one outside it. */
export const mainlandResolver = "223.5.5.5";
export const outsideResolver = "1.1.1.1";
