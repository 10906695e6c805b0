// The inspector's small rules, apart from the markup.
import type { ExifSummary, ItemRow, TagCount } from "../../../api/generated/commands";

export type Rgb = [number, number, number];

/** Folding for searches: no accents, đ as d, lower case. */
export function fold(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/đ/g, "d")
    .replace(/Đ/g, "D")
    .toLowerCase();
}

export function fileStem(item: Pick<ItemRow, "name" | "ext">): string {
  const dot = item.name.lastIndexOf(".");
  return dot > 0 ? item.name.slice(0, dot) : item.name;
}

export const shownTitle = (item: Pick<ItemRow, "name" | "ext" | "title">) =>
  item.title && item.title.length > 0 ? item.title : fileStem(item);

export type TitleEdit = { kind: "none" } | { kind: "clear" } | { kind: "set"; title: string };

/** What leaving the title field does with its text. */
export function titleEdit(text: string, shown: string, stem: string): TitleEdit {
  const trimmed = text.trim();
  if (trimmed === shown) return { kind: "none" };
  if (trimmed === "" || trimmed === stem) return { kind: "clear" };
  return { kind: "set", title: trimmed };
}

/** A link as opened: a text without a scheme gets "https://" in front. */
export function linkTarget(text: string): string {
  const t = text.trim();
  return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(t) ? t : `https://${t}`;
}

const oneDecimal = (n: number) => String(Math.round(n * 10) / 10);

export function exposureLine(exif: ExifSummary): string {
  const parts: string[] = [];
  if (exif.aperture != null && exif.aperture > 0) parts.push(`f/${oneDecimal(exif.aperture)}`);
  if (exif.shutter) parts.push(exif.shutter.endsWith("s") ? `${exif.shutter.slice(0, -1).trimEnd()} s` : `${exif.shutter} s`);
  if (exif.iso != null && exif.iso > 0) parts.push(`ISO ${exif.iso}`);
  if (exif.focalMm != null && exif.focalMm > 0) parts.push(`${oneDecimal(exif.focalMm)} mm`);
  return parts.join(" · ");
}

export const hasExif = (e: ExifSummary | null | undefined) =>
  !!e && !!(e.camera || e.lens || e.aperture || e.shutter || e.iso || e.focalMm || e.takenAt);

const pad = (n: number) => String(n).padStart(2, "0");

/** The EXIF time as YYYY/MM/DD HH:MM when it parses, else as given. */
export function formatTaken(text: string): string {
  const m = /^(\d{4})[:/-](\d{2})[:/-](\d{2})[ T](\d{2}):(\d{2})/.exec(text.trim());
  return m ? `${m[1]}/${m[2]}/${m[3]} ${m[4]}:${m[5]}` : text;
}

export function formatDate(ms: number): string {
  const d = new Date(ms);
  if (!Number.isFinite(d.getTime())) return "—";
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${v} B` : `${v.toFixed(2)} ${units[i]}`;
}

export function formatDuration(ms: number): string {
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}

export { formatCount } from "./location";

export const hexOf = (rgb: Rgb) => `#${rgb.map((c) => Math.max(0, Math.min(255, Math.round(c))).toString(16).padStart(2, "0")).join("").toUpperCase()}`;

export const sameRgb = (a: Rgb | null | undefined, b: Rgb | null | undefined) =>
  !!a && !!b && a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

export type TagRow = { kind: "create"; name: string } | { kind: "tag"; name: string; count: number };

const MAX_SUGGESTIONS = 12;

/**
 * Rows of the tag popover: a "create" row for a new name, then up to 12
 * known tags not already carried whose folded name holds the folded text.
 */
export function tagRows(text: string, tags: readonly TagCount[], carried: ReadonlySet<string>): TagRow[] {
  const q = fold(text.trim());
  const trimmed = text.trim();
  const carriedLower = new Set([...carried].map((c) => c.toLowerCase()));
  const suggested = tags
    .filter((t) => !carriedLower.has(t.name.toLowerCase()) && fold(t.name).includes(q))
    .slice(0, MAX_SUGGESTIONS);
  const rows: TagRow[] = [];
  const lower = trimmed.toLowerCase();
  if (trimmed !== "" && !suggested.some((t) => t.name.toLowerCase() === lower)) rows.push({ kind: "create", name: trimmed });
  for (const t of suggested) rows.push({ kind: "tag", name: t.name, count: t.count });
  return rows;
}

export interface MultiSummary {
  /** Tag name to the number of items carrying it, sorted by name. */
  tags: [string, number][];
  note: string;
  url: string;
}

/** What several items share: tag counts, and a note or link only when all agree. */
export function summarize(details: readonly { note: string; url: string; tags: string[] }[]): MultiSummary {
  const counts = new Map<string, number>();
  for (const d of details) for (const t of new Set(d.tags)) counts.set(t, (counts.get(t) ?? 0) + 1);
  const common = (pick: (d: { note: string; url: string }) => string) =>
    details.length > 0 && details.every((d) => pick(d) === pick(details[0])) ? pick(details[0]) : "";
  return {
    tags: [...counts].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)),
    note: common((d) => d.note),
    url: common((d) => d.url),
  };
}

/** The rating shown for several items: the common one, else 0. */
export const commonRating = (items: readonly Pick<ItemRow, "rating">[]) =>
  items.length > 0 && items.every((i) => i.rating === items[0].rating) ? items[0].rating : 0;

/** Where the tag popover goes, in window coordinates. */
export function popoverPlacement(button: { left: number; top: number; bottom: number; width: number }, win: { w: number; h: number }) {
  const width = Math.max(220, button.width);
  const left = Math.max(8, Math.min(button.left, win.w - width - 8));
  const below = button.bottom + 4 + 300 <= win.h - 8;
  if (below) return { left, width, top: button.bottom + 4 };
  return { left, width, bottom: win.h - button.top + 4, maxHeight: Math.max(0, button.top - 4 - 8) };
}
