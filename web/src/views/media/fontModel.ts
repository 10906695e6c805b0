// The font view's glyph groups, text size, missing-glyph test and the rows
// of its information tab.
import type { FontInfo } from "../../api/generated/commands";
import { readText, writeText } from "../../settings/storage";

export const MAX_FONT_BYTES = 64 * 1024 * 1024;
export const SCALE = { min: 31.25, max: 625, start: 62.5, step: 31.25 };
export const WATERFALL = [72, 64, 56, 48, 38, 30, 24, 20, 16, 14, 12];
export const TABS = ["article", "waterfall", "glyphs", "info"] as const;
export const THEMES = ["auto", "light", "dark", "purple", "yellow"] as const;
export type FontTab = (typeof TABS)[number];
export type FontTheme = (typeof THEMES)[number];
export const TAB_KEY = "quarn.font.tab";
export const THEME_KEY = "quarn.font.theme";

const VI_VOWELS = "aăâeêioôơuưy";
const TONES = ["\u0300", "\u0301", "\u0303", "\u0309", "\u0323"];
function vietnameseLetters(): string[] {
  const out = ["Ă", "Â", "Đ", "Ê", "Ô", "Ơ", "Ư", "ă", "â", "đ", "ê", "ô", "ơ", "ư"];
  for (const base of VI_VOWELS + VI_VOWELS.toUpperCase())
    for (const tone of TONES) out.push((base + tone).normalize("NFC"));
  return out;
}

export const GLYPH_GROUPS: { key: string; glyphs: string[] }[] = [
  { key: "font.g.letters", glyphs: [..."ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"] },
  { key: "font.g.vietnamese", glyphs: vietnameseLetters() },
  { key: "font.g.digits", glyphs: [..."1234567890"] },
  { key: "font.g.symbols", glyphs: [..."‘?’“!”(%)[#]{@}/&\\<-+÷×=>®©$€£¥¢₫:;,.*"] },
];

export const clampScale = (s: number): number => Math.min(SCALE.max, Math.max(SCALE.min, s));
/** The base text size in pixels: 10 at the start scale. */
export const baseSize = (scale: number): number => (16 * scale) / 100;

export const tooLarge = (size: number): boolean => size > MAX_FONT_BYTES;
export const familyName = (id: number, mtimeMs: number): string => `quarn-font-${id}-${Math.round(mtimeMs)}`;

const FALLBACKS = ["monospace", "serif", "sans-serif"];
const allSame = <T>(v: T[]): boolean => v.every((x) => x === v[0]);

/**
 * A glyph is missing when the three fallbacks give different widths: the
 * font did not draw it itself. A letter with marks that the font lacks may
 * still be drawn as the font's own base letter under a fallback's mark, of
 * the same width in each; `draw`, where given, tells those apart by what
 * the three draw.
 */
export function glyphMissing(
  measure: (glyph: string, font: string) => number,
  family: string,
  glyph: string,
  draw?: (glyph: string, font: string) => string | number,
): boolean {
  const fonts = FALLBACKS.map((f) => `40px "${family}", ${f}`);
  if (!allSame(fonts.map((font) => measure(glyph, font)))) return true;
  return draw !== undefined && !allSame(fonts.map((font) => draw(glyph, font)));
}

export type SizeKey = "larger" | "smaller" | "reset" | "selectAll" | null;
export function sizeKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): SizeKey {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === "=" || e.key === "+") return "larger";
  if (e.key === "-" || e.key === "_") return "smaller";
  if (e.key === "0" || e.key === "9") return "reset";
  if (e.key === "a" || e.key === "A") return "selectAll";
  return null;
}

export function applySizeKey(scale: number, k: SizeKey): number {
  if (k === "larger") return clampScale(scale + SCALE.step);
  if (k === "smaller") return clampScale(scale - SCALE.step);
  if (k === "reset") return SCALE.start;
  return scale;
}

/** The information rows whose value exists, labelled by translation key. */
export function infoRows(info: FontInfo): { label: string; value: string | { key: string } }[] {
  const rows: { label: string; value: string | { key: string } }[] = [];
  const text: [keyof FontInfo, string][] = [
    ["postscriptName", "font.postscript"],
    ["fullName", "font.fullName"],
    ["family", "font.family"],
    ["style", "font.style"],
    ["version", "font.version"],
    ["designer", "font.designer"],
    ["manufacturer", "font.manufacturer"],
    ["description", "font.description"],
    ["copyright", "font.copyright"],
    ["trademark", "font.trademark"],
  ];
  for (const [field, label] of text) {
    const v = info[field];
    if (typeof v === "string" && v !== "") rows.push({ label, value: v });
  }
  if (info.glyphs > 0) rows.push({ label: "font.glyphs", value: info.glyphs.toLocaleString("en-US") });
  if (info.faces > 1) rows.push({ label: "font.faces", value: String(info.faces) });
  rows.push({ label: "font.vietnamese", value: { key: info.vietnamese ? "font.viFull" : "font.viMissing" } });
  if (typeof info.installed === "boolean") rows.push({ label: "font.installedRow", value: { key: info.installed ? "font.yes" : "font.no" } });
  return rows;
}

export function readTab(): FontTab {
  const v = readText(TAB_KEY);
  return (TABS as readonly string[]).includes(v ?? "") ? (v as FontTab) : "article";
}
export function readTheme(): FontTheme {
  const v = readText(THEME_KEY);
  return (THEMES as readonly string[]).includes(v ?? "") ? (v as FontTheme) : "auto";
}
export const writeTab = (t: FontTab): void => writeText(TAB_KEY, t);
export const writeTheme = (t: FontTheme): void => writeText(THEME_KEY, t);
