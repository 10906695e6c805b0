// The conversion dialog's rules, apart from the markup: the kinds and their
// defaults, which selected items each kind takes, the bar and the messages.
import type { ConvertDone } from "../../../api/convert";

export type ConvertKind = "heicToJpg" | "pngToWebp" | "movToMp4" | "compressJpg";

export interface KindDef {
  kind: ConvertKind;
  exts: readonly string[];
  quality: number;
  maxEdge: number | null;
  /** Label of the item menu entry and title of the dialog. */
  menu: string;
  title: string;
}

export const CONVERT_KINDS: readonly KindDef[] = [
  { kind: "heicToJpg", exts: ["heic", "heif", "hif"], quality: 90, maxEdge: null, menu: "cv.heicToJpg", title: "cv.titleHeicToJpg" },
  { kind: "pngToWebp", exts: ["png"], quality: 90, maxEdge: null, menu: "cv.pngToWebp", title: "cv.titlePngToWebp" },
  { kind: "movToMp4", exts: ["mov"], quality: 90, maxEdge: null, menu: "cv.movToMp4", title: "cv.titleMovToMp4" },
  {
    kind: "compressJpg",
    exts: ["jpg", "jpeg", "jpe", "jfif"],
    quality: 80,
    maxEdge: 2560,
    menu: "cv.compressJpg",
    title: "cv.titleCompressJpg",
  },
];

export function kindDef(kind: ConvertKind): KindDef {
  return CONVERT_KINDS.find((k) => k.kind === kind) ?? CONVERT_KINDS[0];
}

/** Quality is asked only where the copy is a JPEG; a size limit for every kind but video. */
export const hasQuality = (kind: ConvertKind) => kind === "heicToJpg" || kind === "compressJpg";
export const hasSize = (kind: ConvertKind) => kind !== "movToMp4";

/** The ids of the kind among the rows, in order, and how many rows are of other kinds. */
export function splitByKind(rows: readonly { id: number; ext: string }[], kind: ConvertKind): { ids: number[]; others: number } {
  const exts = kindDef(kind).exts;
  const ids = rows.filter((r) => exts.includes(r.ext.toLowerCase())).map((r) => r.id);
  return { ids, others: rows.length - ids.length };
}

/** The bar in whole percent: the file in work counts at most 0.99, so 100 only comes with the last file done. */
export function convertPercent(done: number, total: number, fraction: number): number {
  if (total <= 0) return 0;
  const part = Math.min(Math.max(0, fraction), 0.99);
  return Math.min(100, Math.round(((done + part) / total) * 100));
}

/** A failed start's text: the busy refusal has its own message. */
export function convertStartError(err: string, t: (key: string, p?: Record<string, unknown>) => string): string {
  const text = err.replace(/^Error: /, "");
  return text === "busy" ? t("cv.busy") : t("cv.err", { err: text });
}

/** The result's one-line message, also used by the notice of a run in the background. */
export function convertDoneMessage(r: ConvertDone, t: (key: string, p?: Record<string, unknown>) => string, count: (n: number) => string): string {
  if (r.error) return t("cv.err", { err: r.error });
  if (r.cancelled) return t("cv.cancelled", { n: count(r.made) });
  if (r.failed.length === 0) return t("cv.ok", { n: count(r.made) });
  return t("cv.partial", { n: count(r.made), failed: count(r.failed.length) });
}

/** The folder "View" reveals: only when one is named and files were made. */
export const revealDirOf = (r: ConvertDone): string | null => (r.dir && r.made > 0 ? r.dir : null);
