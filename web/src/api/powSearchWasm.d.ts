/** Both builds of the proof-of-work search loop (powSearch.c) as base64 text, made by the page build. */
declare module "virtual:pow-search-wasm" {
  /** Four nonces side by side in 128-bit SIMD lanes. */
  export const simd: string;
  /** One nonce at a time, for engines without WebAssembly SIMD. */
  export const scalar: string;
}
