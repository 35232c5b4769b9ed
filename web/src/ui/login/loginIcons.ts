import { svgData } from "../svgData";

const step = 'stroke="#5B6860" stroke-width="1.07"';

export const loginIcons = {
  loginClose: svgData(16, 16, '<path d="m4 4 8 8m0-8-8 8" stroke="#5B6860" stroke-width="1.3"/>'),
  appleLogo: svgData(
    14,
    18,
    '<path d="M11.6 9.5c0-2 1.7-3 1.8-3.1-1-1.4-2.5-1.6-3-1.7-1.3-.1-2.5.8-3.2.8-.7 0-1.7-.7-2.8-.7C3 4.8 1.7 5.7.9 7c-1.5 2.7-.4 6.6 1.1 8.7.7 1 1.5 2.2 2.6 2.2 1 0 1.4-.7 2.7-.7 1.2 0 1.6.7 2.7.7 1.1 0 1.8-1 2.5-2.1.8-1.2 1.1-2.3 1.1-2.4 0 0-2-.8-2-3.9zM9.6 3.4c.6-.7 1-1.7.9-2.7-.9 0-1.9.6-2.5 1.3-.6.6-1 1.6-.9 2.6 1 .1 1.9-.5 2.5-1.2z" fill="#000"/>',
  ),
  loginMail: svgData(
    18,
    18,
    '<rect x="2.2" y="3.8" width="13.6" height="10.4" rx="2.2" stroke="#86868B" stroke-width="1.35"/>' +
      '<path d="m2.9 5 6.1 4.6L15.1 5" stroke="#86868B" stroke-width="1.35"/>',
  ),
  loginError: svgData(
    12,
    12,
    '<circle cx="6" cy="6" r="5.3" stroke="#CF1322"/><path d="M6 3.3v3.3" stroke="#CF1322"/><circle cx="6" cy="8.6" r=".55" fill="#CF1322"/>',
  ),
  loginDivider: svgData(473, 1, '<path d="M0 .5h473" stroke="#EFEFEF"/>'),
  stepOpenApp: svgData(
    16,
    16,
    `<rect x="4.3" y="1.8" width="7.4" height="12.4" rx="1.6" ${step}/><circle cx="8" cy="12" r=".6" fill="#5B6860"/>`,
  ),
  stepScan: svgData(
    16,
    16,
    `<path d="M2 5.2V3.4A1.4 1.4 0 0 1 3.4 2h1.8M10.8 2h1.8A1.4 1.4 0 0 1 14 3.4v1.8M14 10.8v1.8a1.4 1.4 0 0 1-1.4 1.4h-1.8M5.2 14H3.4A1.4 1.4 0 0 1 2 12.6v-1.8M4.5 8h7" ${step}/>`,
  ),
  stepConfirm: svgData(16, 16, `<circle cx="8" cy="8" r="6" ${step}/><path d="m5.5 8.1 1.8 1.8 3.3-3.5" ${step}/>`),
} as const;
