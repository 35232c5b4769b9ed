import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { compile, optimize } from "@tailwindcss/node";
import { describe, expect, it } from "vitest";

const sourceDir = fileURLToPath(new URL("../src", import.meta.url));

/** The stylesheet as the page build makes it, for a page whose components use `classes`. */
async function stylesheet(classes: string[]): Promise<string> {
  const compiler = await compile(readFileSync(`${sourceDir}/index.css`, "utf8"), {
    base: sourceDir,
    onDependency: () => undefined,
  });
  return optimize(compiler.build(classes), { minify: true }).code;
}

/** Top-level statements and blocks: their preludes with their whole text. */
function topLevel(css: string): { prelude: string; text: string }[] {
  const blocks: { prelude: string; text: string }[] = [];
  let depth = 0;
  let start = 0;
  const body = css.replace(/\/\*[\s\S]*?\*\//g, "");
  for (let i = 0; i < body.length; i += 1) {
    const char = body[i];
    if (char === "{") depth += 1;
    else if (char === "}") depth -= 1;
    if ((char === "}" && depth === 0) || (char === ";" && depth === 0)) {
      const text = body.slice(start, i + 1).trim();
      blocks.push({ prelude: text.slice(0, Math.max(0, text.indexOf("{"))) || text, text });
      start = i + 1;
    }
  }
  return blocks;
}

const utilityCases: [string, string][] = [
  ["h-8", ".h-8{height:calc(var(--spacing) * 8)}"],
  ["mt-0.5", ".mt-0\\.5{margin-top:calc(var(--spacing) * .5)}"],
  ["h-px", ".h-px{height:1px}"],
  ["w-1/2", ".w-1\\/2{width:50%}"],
  ["h-[73px]", ".h-\\[73px\\]{height:73px}"],
  ["text-[13px]", ".text-\\[13px\\]{font-size:13px}"],
  ["tracking-[-0.6px]", "letter-spacing:-.6px"],
  ["grid-cols-[minmax(0,1fr)_228px]", "{grid-template-columns:minmax(0,1fr) 228px}"],
  ["grid-cols-3", ".grid-cols-3{grid-template-columns:repeat(3,minmax(0,1fr))}"],
  ["grid-cols-6", ".grid-cols-6{grid-template-columns:repeat(6,minmax(0,1fr))}"],
  ["text-brand", ".text-brand{color:var(--color-brand)}"],
  ["bg-vpage", ".bg-vpage{background-color:var(--color-vpage)}"],
  ["bg-[#4a4a4a]", "{background-color:#4a4a4a}"],
  ["bg-black/30", ".bg-black\\/30{background-color:#0000004d}"],
  ["bg-black/30", "@supports (color:color-mix(in lab, red, red)){.bg-black\\/30{background-color:color-mix(in oklab, var(--color-black) 30%, transparent)}"],
  ["border-voutline/60", ".border-voutline\\/60{border-color:#e5e7eb99}"],
  ["border-black/[0.07]", "{border-color:#00000012}"],
  ["disabled:bg-brand/40", ".disabled\\:bg-brand\\/40:disabled{background-color:#12b86566}"],
  ["bg-current", ".bg-current{background-color:currentColor}"],
  ["bg-transparent", ".bg-transparent{background-color:#0000}"],
  ["rounded-xl", ".rounded-xl{border-radius:var(--radius-xl)}"],
  ["rounded-full", ".rounded-full{border-radius:2147483647px}"],
  ["shadow-lg", "--tw-shadow:0 10px 15px -3px var(--tw-shadow-color,#0000001a), 0 4px 6px -4px var(--tw-shadow-color,#0000001a)"],
  ["ring-2", "calc(2px + var(--tw-ring-offset-width)) var(--tw-ring-color,currentcolor)"],
  ["leading-relaxed", "line-height:var(--leading-relaxed)"],
  ["font-semibold", "font-weight:var(--font-weight-semibold)"],
  ["transition", "transition-duration:var(--tw-duration,var(--default-transition-duration))"],
  ["duration-300", ".duration-300{--tw-duration:.3s;transition-duration:.3s}"],
  ["ease-out", ".ease-out{--tw-ease:var(--ease-out);transition-timing-function:var(--ease-out)}"],
  ["animate-spin", ".animate-spin{animation:var(--animate-spin)}"],
  ["animate-[connectionOrbDot_1s_ease-in-out_infinite_alternate]", "{animation:1s ease-in-out infinite alternate connectionOrbDot}"],
  ["z-60", ".z-60{z-index:60}"],
  ["opacity-45", ".opacity-45{opacity:.45}"],
  ["active:scale-[0.98]", ":active{scale:.98}"],
  ["hover:bg-white/70", "@media (hover:hover){.hover\\:bg-white\\/70:hover{background-color:#ffffffb3}"],
  ["group-hover:opacity-50", "@media (hover:hover){:is(:where(.group):hover .group-hover\\:opacity-50){opacity:.5}"],
  ["disabled:hover:bg-transparent", "@media (hover:hover){.disabled\\:hover\\:bg-transparent:disabled:hover{background-color:#0000}"],
  ["enabled:hover:text-[#0e9f52]", "@media (hover:hover){.enabled\\:hover\\:text-\\[\\#0e9f52\\]:enabled:hover{color:#0e9f52}"],
  ["enabled:active:scale-[0.98]", ":enabled:active{scale:.98}"],
  ["group-enabled:group-hover:bg-[#eef7f1]", "{:is(:where(.group):hover :is(:where(.group):enabled .group-enabled\\:group-hover\\:bg-\\[\\#eef7f1\\])){background-color:#eef7f1}"],
  ["text-[length:calc(29px*var(--fit,1))]", "{font-size:calc(29px * var(--fit,1))}"],
  ["placeholder:text-vplaceholder", ".placeholder\\:text-vplaceholder::placeholder{color:var(--color-vplaceholder)}"],
  ["truncate", ".truncate{text-overflow:ellipsis;white-space:nowrap;overflow:hidden}"],
  // A literal colour with an opacity is folded into the same colour in oklab with that alpha.
  ["border-[#a1b2a8]/18", "{border-color:oklab(74.743% -.0222003 .00806963/.18)}"],
  ["hover:bg-black/4", "{background-color:#0000000a}"],
  ["bg-[#17251d]/20", "{background-color:oklab(24.8692% -.0229377 .00883806/.2)}"],
  ["bg-black/75", "{background-color:#000000bf}"],
  ["backdrop-blur-[2px]", "--tw-backdrop-blur:blur(2px)"],
  ["w-[101px]", "{width:101px}"],
  ["max-w-[calc(100%-16px)]", "{max-width:calc(100% - 16px)}"],
  ["max-w-none", ".max-w-none{max-width:none}"],
  ["rounded-tl-[13px]", "{border-top-left-radius:13px}"],
  ["bg-[linear-gradient(165.027deg,#f1f9f4,#cef0dd)]", "{background-image:linear-gradient(165.027deg,#f1f9f4,#cef0dd)}"],
  ["bg-[radial-gradient(circle,rgba(0,230,118,0.16)_0%,rgba(29,233,182,0.05)_50%,rgba(29,233,182,0)_72%)]", "{background-image:radial-gradient(circle,#00e67629 0%,#1de9b60d 50%,#1de9b600 72%)}"],
  ["bg-gradient-to-r", "--tw-gradient-position:to right in oklab"],
  ["focus:ring-[3px]", "calc(3px + var(--tw-ring-offset-width))"],
  ["-translate-x-1/2", "--tw-translate-x:calc(calc(1 / 2 * 100%) * -1)"],
  ["rotate-45", "{rotate:45deg}"],
  ["size-[515px]", "{width:515px;height:515px}"],
  ["leading-[36.45px]", "line-height:36.45px"],
  ["shadow-[0_3px_12px_rgba(21,44,29,0.03),0_20px_70px_rgba(21,44,29,0.08)]", "--tw-shadow:0 3px 12px var(--tw-shadow-color,#152c1d08), 0 20px 70px var(--tw-shadow-color,#152c1d14)"],
];

describe("stylesheet utilities", () => {
  it.each(utilityCases)("%s yields %s", async (className, expected) => {
    expect(await stylesheet([className])).toContain(expected);
  });

  it("holds no utility that the components do not use, and no colour outside the palette", async () => {
    const css = await stylesheet(["bg-red-500", "text-gray-700"]);
    const utilities = topLevel(css).find((block) => block.prelude === "@layer utilities");
    expect(utilities).toBeUndefined();
    expect(css).not.toContain("red-500");
  });

  it("composes a shadow and a ring on one element", async () => {
    const css = await stylesheet(["shadow-lg", "ring-2"]);
    const composed = "box-shadow:var(--tw-inset-shadow), var(--tw-inset-ring-shadow), var(--tw-ring-offset-shadow), var(--tw-ring-shadow), var(--tw-shadow)";
    expect(css.split(composed).length - 1).toBe(2);
  });
});

describe("stylesheet theme", () => {
  it.each([
    ["text-brand", "--color-brand:#12b865"],
    ["text-vtext", "--color-vtext:#111"],
    ["text-vsecondary", "--color-vsecondary:#6b7280"],
    ["text-vplaceholder", "--color-vplaceholder:#aeaeb2"],
    ["border-voutline", "--color-voutline:#e5e7eb"],
    ["bg-vpage", "--color-vpage:#f9f9f9"],
    ["bg-black", "--color-black:#000"],
    ["bg-white", "--color-white:#fff"],
    ["h-8", "--spacing:.25rem"],
    ["leading-tight", "--leading-tight:1.25"],
    ["leading-normal", "--leading-normal:1.5"],
    ["rounded-2xl", "--radius-2xl:1rem"],
    ["ease-out", "--ease-out:cubic-bezier(0, 0, .2, 1)"],
    ["animate-spin", "--animate-spin:spin 1s linear infinite"],
    ["transition", "--default-transition-duration:.15s;--default-transition-timing-function:cubic-bezier(.4, 0, .2, 1)"],
  ])("%s brings in %s", async (className, token) => {
    expect(await stylesheet([className])).toContain(token);
  });

  it("uses the system font stack and only the tokens in use", async () => {
    const css = await stylesheet([]);
    expect(css).toContain('--font-sans:system-ui, -apple-system, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif');
    expect(css).not.toContain("--color-brand");
    expect(css).not.toContain("@import");
  });
});

describe("stylesheet structure", () => {
  it("puts the hand-written rules after the layers and outside them, and the spin keyframes last", async () => {
    const blocks = topLevel(await stylesheet(["animate-spin", "h-8", "shadow-lg"]));
    const preludes = blocks.map((block) => block.prelude);
    const lastLayer = preludes.findLastIndex((prelude) => prelude.startsWith("@layer"));
    const handWritten = [
      "html,body,#root",
      "body",
      "*",
      "button,input,select",
      ".animate-fade-in",
      ".connection-orb",
      ".connection-orb__ring",
      ".connection-orb__ring.is-spinning",
      ".connection-orb__sphere",
      "@keyframes fadeIn",
      "@keyframes connectionOrbRing",
      "@keyframes connectionOrbDot",
    ];
    for (const selector of handWritten) expect(preludes.indexOf(selector)).toBeGreaterThan(lastLayer);
    expect(preludes.filter((p) => p.startsWith("@layer ")).slice(0, 4)).toEqual([
      "@layer properties",
      "@layer theme",
      "@layer base",
      "@layer components;",
    ]);
    expect(preludes.at(-1)).toBe("@keyframes spin");
    expect(preludes.some((p) => p.startsWith("@property --tw-"))).toBe(true);
  });

  it.each([
    ["html,body,#root", "height:100%"],
    ["body", "background:var(--color-vpage);color:var(--color-vtext);font-family:var(--font-sans);-webkit-font-smoothing:antialiased"],
    ["body", "overflow:hidden"],
    [".animate-fade-in", "animation:.18s ease-out fadeIn"],
    ["@keyframes fadeIn", "0%{opacity:0;transform:translateY(6px)}to{opacity:1;transform:translateY(0)}"],
    ["@keyframes connectionOrbRing", "to{transform:rotate(360deg)}"],
    ["@keyframes connectionOrbDot", "0%{opacity:.42;transform:scale(.85)}to{opacity:1;transform:scale(1.15)}"],
    [".connection-orb", "width:218px;height:218px;padding:0;display:block;position:relative"],
    [".connection-orb", "flex:none"],
    [".connection-orb__ring", "opacity:0"],
    [".connection-orb__ring", "scale:.92"],
    [".connection-orb__ring", "transition:opacity .35s,scale .35s"],
    [".connection-orb__ring", "border:5px solid #0000"],
    [".connection-orb__ring", "background:linear-gradient(#a8eecd99,#2ed592e6) border-box"],
    [".connection-orb__ring", "mask:linear-gradient(#000 0 0) padding-box exclude,linear-gradient(#000 0 0)"],
    [".connection-orb__ring", "-webkit-mask-composite:xor"],
    [".connection-orb--connecting .connection-orb__ring,.connection-orb--disconnecting .connection-orb__ring", "opacity:1;scale:1"],
    [".connection-orb__ring.is-spinning", "animation:2s linear infinite connectionOrbRing"],
    [".connection-orb__sphere", "width:190px;height:190px"],
    [".connection-orb__sphere", "top:14px;left:14px;overflow:hidden"],
    [".connection-orb__sphere", "box-shadow:0 18px 40px #00d27638,inset 0 0 22px #ffffffbf"],
    [".connection-orb__sphere", "transition:transform .3s cubic-bezier(.34,1.56,.64,1),box-shadow .3s"],
    [".connection-orb:hover .connection-orb__sphere", "transform:scale(1.03);box-shadow:0 22px 48px #00d27647,inset 0 0 24px #ffffffd9"],
    [".connection-orb:active .connection-orb__sphere", "transform:scale(.97)"],
    [".connection-orb:focus-visible .connection-orb__sphere", "outline-offset:4px;outline:2px solid #14b866"],
    [".connection-orb__icon--idle", "width:56px;height:56px"],
    [".connection-orb__icon--connecting,.connection-orb__icon--disconnecting", "width:37px;height:46px"],
    [".connection-orb__icon--failed", "width:56px;height:65px"],
    [".connection-orb__connected-content", "z-index:1;color:#fff;text-align:center;flex-direction:column;align-items:center;display:flex;position:relative"],
    [".connection-orb__timer", 'font-family:"SF Pro Rounded", "Google Sans Display", var(--font-sans)'],
    [".connection-orb__timer", "font-variant-numeric:tabular-nums;letter-spacing:.5px;text-shadow:0 2px 8px #00783c2e;font-size:34px;font-weight:600"],
  ])("%s has %s", async (selector, declarations) => {
    const block = topLevel(await stylesheet([])).find((b) => b.prelude === selector);
    expect(block?.text).toContain(declarations);
  });

  it("leaves the orb's ring hidden and still in every phase but connecting and disconnecting", async () => {
    const css = await stylesheet([]);
    for (const phase of ["idle", "connected", "failed"]) expect(css).not.toContain(`.connection-orb--${phase}`);
  });
});
