import type { TunnelPhase } from "../../store/clientStore";
import { svgData } from "../svgData";

const white = 'stroke="#fff" stroke-width="3.2"';

/** A click sign: a pointer arrow in front of an open arc. */
const pointerBody =
  `<path d="M36.5 14.5A17 17 0 1 0 14 36.3" ${white}/>` +
  `<path d="M25 22.5 46 31.2l-8.6 2.9 6.8 8.7-4.2 3.3-6.8-8.7-4.6 7.6z" ${white} fill="#fff" fill-opacity=".18"/>`;

const pointer = svgData(56, 56, pointerBody);

const lightning = svgData(
  37,
  46,
  '<path d="M24.5 2 6 26.5h12.5L14 44 32.5 19.5H20z" fill="#fff" fill-opacity=".35" transform="translate(3 0)"/>' +
    '<path d="M22 2 3.5 26.5H16L11.5 44 30 19.5H17.5z" fill="#fff"/>',
);

const struckPointer = svgData(
  56,
  65,
  `<g transform="translate(0 4.5)">${pointerBody}</g><path d="M6 58 50 6" stroke="#fff" stroke-width="3.6"/>`,
);

/** The sphere's picture in every phase but "connected", which shows the timer instead. */
export const orbGlyphs: Record<Exclude<TunnelPhase, "connected">, string> = {
  idle: pointer,
  connecting: lightning,
  disconnecting: lightning,
  failed: struckPointer,
};
