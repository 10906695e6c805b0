// The presentation's timing, order, picture size and keys.
import type { ItemRow } from "../../api/generated/commands";
import { previewBucket } from "../../api/urls";
import type { KeyLike } from "./reviewModel";

export const SLIDE_MS = 5000;
export const IDLE_MS = 2000;
const VIDEO_EXTS = new Set(["mp4", "m4v", "mov"]);

export const isVideo = (row: Pick<ItemRow, "ext">): boolean => VIDEO_EXTS.has(row.ext.toLowerCase());

/** Moving wraps around at both ends. */
export const stepIndex = (i: number, n: number, by: number): number => (n <= 0 ? 0 : (((i + by) % n) + n) % n);

export const clampStart = (start: number, n: number): number => Math.min(Math.max(0, Math.trunc(start) || 0), Math.max(0, n - 1));

/** The picture asked for: never above the item, 8192, or the screen's bucket. */
export function slideSize(row: Pick<ItemRow, "width" | "height">, screenLonger: number, dpr: number): number {
  const w = row.width ?? 0;
  const h = row.height ?? 0;
  const longer = w > 0 && h > 0 ? Math.max(w, h) : 3000;
  return Math.min(longer, 8192, previewBucket(screenLonger * dpr));
}

/** Whether the slide moves on by itself. */
export const advancesByTimer = (playing: boolean, count: number, onVideo: boolean): boolean =>
  playing && count > 1 && !onVideo;

export type PresKey = "close" | "next" | "prev" | "toggle" | null;

export function presentationKey(e: KeyLike): PresKey {
  switch (e.key) {
    case "Escape":
    case "F5":
      return "close";
    case "ArrowRight":
    case "ArrowDown":
    case "PageDown":
      return "next";
    case "ArrowLeft":
    case "ArrowUp":
    case "PageUp":
      return "prev";
    case " ":
      return "toggle";
    default:
      return null;
  }
}

/** What the presentation shows: the targets when more than one, else the whole list from the target. */
export function presentationInput(
  targets: readonly number[],
  all: readonly number[],
): { ids: number[]; start: number } {
  if (targets.length > 1) return { ids: [...targets], start: 0 };
  const at = targets.length === 1 ? all.indexOf(targets[0]) : -1;
  return { ids: [...all], start: at >= 0 ? at : 0 };
}
