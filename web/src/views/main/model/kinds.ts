// What an item is, from its extension, and its shape for the layouts.
import type { ItemRow } from "../../../api/generated/commands";

const VIDEO = new Set(["mp4", "m4v", "mov"]);
const AUDIO = new Set(["mp3", "wav", "aac", "flac", "m4a"]);
const FONT = new Set(["ttf", "otf", "ttc", "woff", "woff2"]);
const TRANSPARENT = new Set(["png", "webp", "gif"]);

const lower = (ext: string | null | undefined) => (ext ?? "").toLowerCase();

export const isVideo = (ext: string | null | undefined) => VIDEO.has(lower(ext));
export const isAudio = (ext: string | null | undefined) => AUDIO.has(lower(ext));
export const isFont = (ext: string | null | undefined) => FONT.has(lower(ext));
export const isTransparentImage = (ext: string | null | undefined) => TRANSPARENT.has(lower(ext));
export const isBookmark = (ext: string | null | undefined) => lower(ext) === "url";

/** Width over height, kept between 1:4 and 4:1; 1.5 when a side is unknown. */
export function aspectOf(width: number | null | undefined, height: number | null | undefined): number {
  if (!width || !height || !Number.isFinite(width) || !Number.isFinite(height) || width < 0 || height < 0) return 1.5;
  return Math.min(4, Math.max(0.25, width / height));
}

export const itemAspect = (row: Pick<ItemRow, "width" | "height">) => aspectOf(row.width, row.height);

/** The picture version in image URLs: whole milliseconds of the file's modification time. */
export const versionOf = (row: Pick<ItemRow, "mtimeMs">) => Math.round(row.mtimeMs);
