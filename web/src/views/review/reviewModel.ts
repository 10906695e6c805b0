// Compare and cull: their layouts, shared zoom, quick filter, progress and
// keys, apart from the views that draw them.
import type { ItemRow } from "../../api/generated/commands";
import { previewBucket } from "../../api/urls";

export const LABEL_KEYS = { "6": "red", "7": "yellow", "8": "green", "9": "blue" } as const;
export const LABEL_COLORS = ["red", "yellow", "green", "blue"] as const;
export type LabelColor = (typeof LABEL_COLORS)[number];

/** One row of that many columns up to three photos; four make two by two. */
export function compareLayout(n: number): { cols: number; rows: number } {
  if (n >= 4) return { cols: 2, rows: 2 };
  return { cols: Math.max(1, n), rows: 1 };
}

/** At most the first four of the ids chosen at opening. */
export const compareIds = (ids: readonly number[]): number[] => ids.slice(0, 4);

/** The longer side of an item, 3000 × 2000 assumed without dimensions. */
export function longerSide(item: Pick<ItemRow, "width" | "height">): number {
  const w = item.width ?? 0;
  const h = item.height ?? 0;
  return w > 0 && h > 0 ? Math.max(w, h) : 3000;
}

/** The preview a compare cell asks for at zoom z. */
export const compareBucket = (item: Pick<ItemRow, "width" | "height">, z: number, dpr: number): number =>
  previewBucket(Math.min(longerSide(item), 1400 * z * dpr));

export interface SharedView {
  z: number;
  ox: number;
  oy: number;
}
export const COMPARE_START: SharedView = { z: 1, ox: 0, oy: 0 };
export const COMPARE_MIN = 1;
export const COMPARE_MAX = 8;

/** Zoom about p (relative to a cell's centre); at 1 the view recentres. */
export function compareZoom(v: SharedView, z: number, px: number, py: number): SharedView {
  const next = Math.min(COMPARE_MAX, Math.max(COMPARE_MIN, z));
  if (next === 1) return COMPARE_START;
  const k = next / v.z;
  return { z: next, ox: px - (px - v.ox) * k, oy: py - (py - v.oy) * k };
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

export type ReviewKey =
  | { kind: "zoom"; factor: number }
  | { kind: "move"; by: -1 | 1 }
  | { kind: "rate"; rating: number }
  | { kind: "label"; color: LabelColor }
  | { kind: "toggleUnrated" }
  | { kind: "close" }
  | { kind: "swallow" }
  | { kind: "pass" };

function commonKey(e: KeyLike): ReviewKey | null {
  if (e.ctrlKey || e.metaKey) return { kind: "pass" };
  if (e.key === "Escape") return { kind: "close" };
  if (e.key === "ArrowLeft") return { kind: "move", by: -1 };
  if (e.key === "ArrowRight") return { kind: "move", by: 1 };
  if (/^[0-5]$/.test(e.key)) return { kind: "rate", rating: Number(e.key) };
  if (e.key in LABEL_KEYS) return { kind: "label", color: LABEL_KEYS[e.key as keyof typeof LABEL_KEYS] };
  return null;
}

// The rest of the window never sees typing while a review view is open.
const swallowed = (e: KeyLike): ReviewKey =>
  e.key.length === 1 || e.key === "Enter" || e.key === "Backspace" ? { kind: "swallow" } : { kind: "pass" };

export function compareKey(e: KeyLike): ReviewKey {
  const common = commonKey(e);
  if (common) return common;
  if (e.key === "+" || e.key === "=") return { kind: "zoom", factor: 1.5 };
  if (e.key === "-") return { kind: "zoom", factor: 1 / 1.5 };
  return swallowed(e);
}

export function cullKey(e: KeyLike): ReviewKey {
  const common = commonKey(e);
  if (common) return common;
  if (e.key === "u" || e.key === "U") return { kind: "toggleUnrated" };
  return swallowed(e);
}

export type CullFilter = "all" | "unrated" | 1 | 2 | 3 | 4 | 5;
export const CULL_FILTERS: CullFilter[] = ["all", "unrated", 1, 2, 3, 4, 5];

export function passesFilter(rating: number, filter: CullFilter): boolean {
  if (filter === "all") return true;
  if (filter === "unrated") return rating === 0;
  return rating >= filter;
}

export interface CullList {
  ids: number[];
  pos: number;
}

/** Rebuilds the list for a filter, keeping the current item when it passed. */
export function applyCullFilter(
  rows: readonly Pick<ItemRow, "id" | "rating">[],
  filter: CullFilter,
  currentId: number | null,
): CullList {
  const ids = rows.filter((r) => passesFilter(r.rating, filter)).map((r) => r.id);
  const at = currentId === null ? -1 : ids.indexOf(currentId);
  return { ids, pos: at >= 0 ? at : 0 };
}

export interface CullTally {
  pos: number;
  total: number;
  done: number;
  left: number;
}

export function cullProgress(list: CullList, ratingOf: (id: number) => number): CullTally {
  const total = list.ids.length;
  const done = list.ids.filter((id) => ratingOf(id) > 0).length;
  return { pos: total === 0 ? 0 : list.pos + 1, total, done, left: total - done };
}

export const moveCull = (list: CullList, by: number): CullList => ({
  ids: list.ids,
  pos: Math.min(Math.max(0, list.pos + by), Math.max(0, list.ids.length - 1)),
});
