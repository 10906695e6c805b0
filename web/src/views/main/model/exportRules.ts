// The export dialog's rules, apart from the markup: the options each mode
// sends, the rename record and its preview, the pixel field and error texts.
import type { ExportOptions, ExportRename } from "../../../api/generated/commands";
import type { ExportForm, ExportSizeMode, WatermarkPreset } from "../../../settings/uiSettings";

export type ExportMode = "computer" | "format";

export const EXPORT_FORMATS = ["original", "jpeg", "png", "webp", "tiff"] as const;
export type ExportFormatKey = (typeof EXPORT_FORMATS)[number];

/** The size modes with their label keys, in the selector's order. */
export const SIZE_MODES: readonly { key: ExportSizeMode; label: string }[] = [
  { key: "maxWidth", label: "ex.maxWidth" },
  { key: "maxHeight", label: "ex.maxHeight" },
  { key: "maxLongEdge", label: "ex.maxLong" },
  { key: "minWidth", label: "ex.minWidth" },
  { key: "minHeight", label: "ex.minHeight" },
  { key: "maxShortEdge", label: "ex.maxShort" },
];

export const WATERMARK_POSITIONS = [
  "topLeft",
  "top",
  "topRight",
  "left",
  "center",
  "right",
  "bottomLeft",
  "bottom",
  "bottomRight",
  "tile",
] as const;
type WatermarkPos = (typeof WATERMARK_POSITIONS)[number];

export const MIN_PIXELS = 16;
export const MAX_PIXELS = 20000;
export const DEFAULT_PIXELS = 2560;

/** The pixel field's value for what was typed: digits only, kept in 16..20000; empty or zero is 16. */
export function pixelsOf(typed: string): number {
  const digits = typed.replace(/\D/g, "");
  const n = digits === "" ? 0 : Number(digits);
  if (!Number.isFinite(n) || n <= 0) return MIN_PIXELS;
  return Math.min(MAX_PIXELS, Math.max(MIN_PIXELS, n));
}

function isFormat(v: string): v is Exclude<ExportFormatKey, never> {
  return (EXPORT_FORMATS as readonly string[]).includes(v);
}

function isPos(v: string): v is WatermarkPos {
  return (WATERMARK_POSITIONS as readonly string[]).includes(v);
}

/** The chosen preset's watermark; none without a preset or when its text is blank. */
export function watermarkOf(form: ExportForm, presets: readonly WatermarkPreset[]): ExportOptions["watermark"] {
  const p = form.watermark === null ? undefined : presets.find((w) => w.id === form.watermark);
  if (!p || p.text.trim() === "") return null;
  return {
    text: p.text,
    image: null,
    pos: isPos(p.pos) ? p.pos : "bottomRight",
    opacity: p.opacity,
    scale: p.scale,
    margin: p.margin,
    color: p.color,
  };
}

/** The options sent: computer mode copies unchanged, whatever the stored form holds. */
export function exportOptionsFor(mode: ExportMode, form: ExportForm, presets: readonly WatermarkPreset[]): ExportOptions {
  if (mode === "computer")
    return {
      format: "original",
      maxEdge: null,
      size: null,
      quality: 100,
      watermark: null,
      keepMetadata: true,
      stripGps: false,
      fileName: null,
    };
  const format = isFormat(form.format) ? form.format : "jpeg";
  return {
    format,
    maxEdge: null,
    size: form.maxEdge === null ? null : { mode: form.sizeMode ?? "maxLongEdge", px: form.maxEdge },
    quality: Math.min(100, Math.max(1, Math.round(form.quality))),
    watermark: watermarkOf(form, presets),
    keepMetadata: form.keepMetadata,
    stripGps: form.stripGps,
    fileName: null,
  };
}

/** Today as YYYY-MM-DD in local time. */
export function isoDate(now: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

export interface RenameState {
  on: boolean;
  pattern: string;
  start: number;
}

/** The rename record: format mode, renaming on and a pattern that is not blank; "$D" already today's date. */
export function renameRecord(mode: ExportMode, rename: RenameState, now: Date): ExportRename | null {
  if (mode !== "format" || !rename.on) return null;
  const pattern = rename.pattern.trim();
  if (pattern === "") return null;
  return { pattern: pattern.split("$D").join(isoDate(now)), start: Math.max(0, Math.floor(rename.start)) };
}

export const MAX_START = 4294967295;

/** "Start numbering at": whole numbers from 0; anything else gives 1. */
export function startOf(typed: string): number {
  const digits = typed.replace(/\D/g, "");
  return digits === "" ? 1 : Math.min(MAX_START, Number(digits));
}

/**
 * One item's name under the pattern: "$O" is the original name without its
 * extension, a run of N after "%" the number padded to as many digits (12 at
 * most). "$D" is expected replaced already. The back end applies the same rule.
 */
export function expandPattern(pattern: string, stem: string, number: number): string {
  let out = "";
  for (let i = 0; i < pattern.length; i++) {
    const ch = pattern[i];
    if (ch === "$" && pattern[i + 1] === "O") {
      out += stem;
      i += 1;
    } else if (ch === "%" && pattern[i + 1] === "N") {
      let k = 0;
      while (pattern[i + 1 + k] === "N") k++;
      out += String(number).padStart(Math.min(k, 12), "0");
      i += k;
    } else out += ch;
  }
  return out;
}

/** The name without its extension: the text before the last dot, unless that dot leads the name. */
export function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The preview's names of the first items (their stems given). */
export function previewNames(record: ExportRename, stems: readonly string[]): string[] {
  return stems.map((s, i) => expandPattern(record.pattern, s, Math.min(4294967295, record.start + i)));
}

/** The text an export failure shows: the destination rule's own message, else the error itself. */
export function exportErrorText(err: string, t: (key: string) => string): string {
  return err.includes("dest-in-source") ? t("ex.destInSource") : err;
}

/** The bar's width in whole percent. */
export function exportPercent(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.round((Math.min(done, total) / total) * 100);
}

/** A new watermark preset: the default preset's look, a fresh id, the given name and no text. */
export function newPreset(base: WatermarkPreset, nowMs: number, name: string): WatermarkPreset {
  return { ...base, color: [base.color[0], base.color[1], base.color[2]], id: `wm-${nowMs}`, name, text: "" };
}

// ---- Watermark geometry ----
// The export draws the mark by these rules (in 32-bit floats, as it computes them), so the
// preview drawn by them shows it as large and where the written file has it, clipped or not.

const f32 = Math.fround;

/** The watermark face's vertical metrics (font units): the font size is the ascender-to-descender height. */
export const WATERMARK_FACE = { unitsPerEm: 2048, ascender: 1984, descender: -494 } as const;

export interface WatermarkGeometry {
  /** The font size: the height from ascender to descender, which is also the line advance. */
  fontPx: number;
  /** Padding around the text inside the overlay. */
  pad: number;
  /** The distance from the picture's edges, in whole pixels. */
  margin: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Size, padding and margin of a text watermark on a picture of width × height. */
export function watermarkGeometry(width: number, height: number, scale: number, margin: number): WatermarkGeometry {
  const short = f32(Math.min(width, height));
  const size = Number.isFinite(scale) ? f32(clamp(f32(scale), f32(0.001), 2) * short) : f32(f32(0.05) * short);
  const fontPx = Math.min(Math.max(size, 4), 4000);
  const m = Number.isFinite(margin) ? f32(clamp(f32(margin), 0, 0.5) * short) : f32(f32(0.03) * short);
  return { fontPx, pad: Math.ceil(f32(f32(0.1) * fontPx)), margin: Math.round(m) };
}

/** The height of a text overlay of `lines` lines. */
export function watermarkOverlayHeight(g: WatermarkGeometry, lines: number): number {
  return Math.max(1, Math.ceil(f32(f32(g.fontPx * lines) + 2 * g.pad)));
}

/** The overlay's top-left corners on the picture, in drawing order: one for a grid position, the bricks of a tile. */
export function watermarkPlaces(
  width: number,
  height: number,
  ow: number,
  oh: number,
  pos: string,
  m: number,
): { x: number; y: number }[] {
  const half = (v: number) => Math.trunc(v / 2);
  const xs = { l: m, c: half(width - ow), r: width - ow - m };
  const ys = { t: m, c: half(height - oh), b: height - oh - m };
  const grid: Record<string, [keyof typeof xs, keyof typeof ys]> = {
    topLeft: ["l", "t"],
    top: ["c", "t"],
    topRight: ["r", "t"],
    left: ["l", "c"],
    center: ["c", "c"],
    right: ["r", "c"],
    bottomLeft: ["l", "b"],
    bottom: ["c", "b"],
    bottomRight: ["r", "b"],
  };
  if (pos !== "tile") {
    const [h, v] = grid[pos] ?? grid.bottomRight;
    return [{ x: xs[h], y: ys[v] }];
  }
  const gap = Math.max(Math.trunc(f32(f32(0.04) * f32(Math.min(width, height)))), m);
  const sx = ow + gap;
  const sy = oh + gap;
  const out: { x: number; y: number }[] = [];
  for (let y = -Math.floor(oh / 2), row = 0; y < height; y += sy, row++) {
    for (let x = row % 2 === 0 ? 0 : -Math.floor(sx / 2); x < width; x += sx) out.push({ x, y });
  }
  return out;
}

/**
 * Whether an overlay of ow × oh placed at `pos` lies wholly on the picture. The drawing clips
 * what runs over an edge; a tile runs over the edges by design.
 */
export function watermarkFits(width: number, height: number, ow: number, oh: number, pos: string, m: number): boolean {
  if (pos === "tile") return true;
  const [p] = watermarkPlaces(width, height, ow, oh, pos, m);
  return p.x >= 0 && p.y >= 0 && p.x + ow <= width && p.y + oh <= height;
}
