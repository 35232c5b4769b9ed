import { svgData } from "../svgData";

export const membershipIcons = {
  benefitCheck: svgData(13, 13, '<path d="m2.6 6.8 2.6 2.6 5.2-5.6" stroke="#137333" stroke-width="1.6"/>'),
  renewBadge: svgData(
    18,
    18,
    '<path d="M9 1.6 11 3l2.4-.1.8 2.3 2 1.4-.8 2.3.8 2.3-2 1.4-.8 2.3L11 15 9 16.4 7 15l-2.4.1-.8-2.3-2-1.4.8-2.3-.8-2.3 2-1.4.8-2.3L7 3z" stroke="#0F5223" stroke-width="1.2"/>' +
      '<path d="m6.3 9.1 1.9 1.9 3.6-3.8" stroke="#0F5223" stroke-width="1.3"/>',
  ),
  renewalOffClock: svgData(
    14,
    14,
    '<circle cx="7" cy="7" r="5.6" stroke="#B06000" stroke-width="1.3"/><path d="M7 4.1V7l2 1.3" stroke="#B06000" stroke-width="1.3"/>',
  ),
  cardMark: svgData(
    19,
    19,
    '<defs><clipPath id="r"><rect width="19" height="19" rx="3.5"/></clipPath></defs>' +
      '<g clip-path="url(#r)"><rect width="19" height="19" fill="#533AFD"/><path d="M11.6 3.5 9.8 15.5H7.4l1.8-12z" fill="#fff"/></g>',
  ),
} as const;
