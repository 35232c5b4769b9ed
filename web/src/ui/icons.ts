import { svgData } from "./svgData";

const grey = 'stroke="#444746" stroke-width="1.3"';

/** The frame's icon set; each carries its own colours. */
export const icons = {
  sidebarToggle: svgData(
    18,
    18,
    `<rect x="2.5" y="3.5" width="13" height="11" rx="2.6" ${grey}/><path d="M6.8 3.5v11" ${grey}/>`,
  ),
  backChevron: svgData(5, 9, '<path d="M4.2.8.8 4.5l3.4 3.7" stroke="#6E6E73" stroke-width="1.3"/>'),
  avatarPlaceholder: svgData(
    26,
    28,
    '<circle cx="13" cy="8" r="6.6" fill="#BEBEBE"/><path d="M.8 28c0-7 5.5-11.6 12.2-11.6S25.2 21 25.2 28z" fill="#BEBEBE"/>',
  ),
  vipCrown: svgData(
    15,
    11,
    '<defs><linearGradient id="c" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#FCEACA"/>' +
      '<stop offset="1" stop-color="#C5A059"/></linearGradient></defs>' +
      '<path d="M1.6 3.6 4.6 6.3 7.5 2.3 10.4 6.3 13.4 3.6 12.3 10.4H2.7z" fill="url(#c)"/>' +
      '<circle cx="1.6" cy="2.6" r="1.3" fill="url(#c)"/><circle cx="7.5" cy="1.4" r="1.3" fill="url(#c)"/>' +
      '<circle cx="13.4" cy="2.6" r="1.3" fill="url(#c)"/>',
  ),
  navConnection: svgData(
    18,
    18,
    '<circle cx="9" cy="9" r="7.3" stroke="#0F5223" stroke-width="1.4"/>' +
      '<path d="M9.9 4.4 6.2 9.7h2.9l-1 3.9 3.7-5.3H8.9z" fill="#0F5223"/>',
  ),
  navSubscribe: svgData(
    15,
    11,
    '<path d="M1.2 2.8 4.4 5.6 7.5 1.2 10.6 5.6 13.8 2.8 12.6 10H2.4z" stroke="#444746" stroke-width="1.2"/>',
  ),
  groupChevron: svgData(12, 12, '<path d="M3 4.6 6 7.6l3-3" stroke="#747775" stroke-width="1.2"/>'),
  navInvite: svgData(
    18,
    18,
    `<rect x="2.5" y="6.3" width="13" height="3.6" rx="1" ${grey}/><path d="M3.8 9.9v5.3h10.4V9.9M9 6.3v8.9" ${grey}/>` +
      `<path d="M9 6.3C7.6 3.2 4.6 3.3 5 5.2c.3 1 2.3 1.1 4 1.1zm0 0c1.4-3.1 4.4-3 4-1.1-.3 1-2.3 1.1-4 1.1z" ${grey}/>`,
  ),
  navSupport: svgData(
    18,
    18,
    `<path d="M3.2 11V9.2a5.8 5.8 0 0 1 11.6 0V11" ${grey}/>` +
      `<rect x="2.6" y="10.4" width="3.2" height="5" rx="1.3" ${grey}/><rect x="12.2" y="10.4" width="3.2" height="5" rx="1.3" ${grey}/>`,
  ),
  navTerms: svgData(
    18,
    18,
    `<path d="M4.3 2.5h6.6l2.8 2.8v10.2H4.3z" ${grey}/><path d="M6.8 8.2h4.6M6.8 10.8h4.6M6.8 13.3h2.6" ${grey}/>`,
  ),
  navAbout: svgData(
    18,
    18,
    `<circle cx="9" cy="9" r="7" ${grey}/><path d="M9 8.2v4.6" ${grey}/><circle cx="9" cy="5.7" r=".9" fill="#444746"/>`,
  ),
  windowMinimize: svgData(14, 2, '<rect y=".4" width="14" height="1.2" rx=".6" fill="#4F5C54"/>'),
  windowMaximize: svgData(
    11,
    11,
    '<path fill-rule="evenodd" d="M0 1.5A1.5 1.5 0 0 1 1.5 0h8A1.5 1.5 0 0 1 11 1.5v8A1.5 1.5 0 0 1 9.5 11h-8A1.5 1.5 0 0 1 0 9.5zm1.5-.3a.3.3 0 0 0-.3.3v8c0 .17.13.3.3.3h8a.3.3 0 0 0 .3-.3v-8a.3.3 0 0 0-.3-.3z" fill="#4F5C54"/>',
  ),
  windowClose: svgData(
    7,
    7,
    '<path d="M.85 0 7 6.15 6.15 7 0 .85zM6.15 0 7 .85.85 7 0 6.15z" fill="#A62626"/>',
  ),
  copyLink: svgData(
    15,
    15,
    '<rect x="5.2" y="5.2" width="8.3" height="8.3" rx="2" stroke="#fff" stroke-width="1.4"/>' +
      '<path d="M9.8 5.2V3.5a2 2 0 0 0-2-2H3.5a2 2 0 0 0-2 2v4.3a2 2 0 0 0 2 2h1.7" stroke="#fff" stroke-width="1.4"/>',
  ),
  inviteLink: svgData(
    18,
    18,
    `<path d="M7.7 10.3a3.2 3.2 0 0 0 4.6.1l2.3-2.3a3.2 3.2 0 0 0-4.5-4.5L9 4.7" ${grey}/>` +
      `<path d="M10.3 7.7a3.2 3.2 0 0 0-4.6-.1L3.4 9.9a3.2 3.2 0 0 0 4.5 4.5L9 13.3" ${grey}/>`,
  ),
  shareMail: svgData(
    24,
    24,
    '<rect x="3" y="5.5" width="18" height="13" rx="2.5" stroke="#fff" stroke-width="1.7"/>' +
      '<path d="m3.8 7 8.2 6 8.2-6" stroke="#fff" stroke-width="1.7"/>',
  ),
  shareWechat: svgData(
    24,
    24,
    '<path fill-rule="evenodd" fill="#fff" d="M12 4C7 4 3 7.2 3 11.2c0 2.3 1.3 4.3 3.4 5.6l-.7 2.6 3.1-1.6c1 .3 2.1.4 3.2.4 5 0 9-3.2 9-7S17 4 12 4z' +
      'M8.8 9.4a1.2 1.2 0 1 0 0 2.4 1.2 1.2 0 0 0 0-2.4zM15.2 9.4a1.2 1.2 0 1 0 0 2.4 1.2 1.2 0 0 0 0-2.4z"/>',
  ),
} as const;
