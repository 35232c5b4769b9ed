/**
 * A small SVG drawing as a "data:image/svg+xml," address: its own size and view box, no fill unless
 * a path says so, round stroke caps and joins; the colours are written into the paths.
 */
export function svgData(width: number, height: number, body: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}" ` +
    `fill="none" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}
