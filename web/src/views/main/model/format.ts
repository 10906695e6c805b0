// Texts of a cell's name and info lines.
import type { ItemRow } from "../../../api/generated/commands";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatSize(bytes: number, digits = 2): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  return u === 0 ? `${Math.round(v)} B` : `${v.toFixed(digits)} ${UNITS[u]}`;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** Local time as "YYYY/MM/DD HH:MM". */
export function formatDateTime(ms: number): string {
  if (!Number.isFinite(ms)) return "";
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "";
  return `${pad(d.getFullYear(), 4)}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function formatDimensions(row: Pick<ItemRow, "width" | "height">): string {
  return row.width && row.height ? `${row.width}×${row.height}` : "\u00a0";
}

/** The file name without its extension. */
export function baseName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function displayName(row: Pick<ItemRow, "title" | "name" | "ext">, showExt: boolean): string {
  const title = row.title && row.title.trim() !== "" ? row.title : baseName(row.name);
  return showExt && row.ext ? `${title}.${row.ext.toUpperCase()}` : title;
}
