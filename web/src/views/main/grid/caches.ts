// Small read caches of the grid: font installation state and item tags.
import type { FontInfo, ItemDetail } from "../../../api/generated/commands";
import * as plain from "../../../api/generated/plain";

const FONT_TTL_MS = 60_000;
const FONT_LIMIT = 2000;
const DETAIL_LIMIT = 3000;

interface FontEntry {
  at: number;
  value: Promise<FontInfo | null>;
}

const fonts = new Map<string, FontEntry>();

/** Font details per item and modification time, kept a minute; the oldest entry goes first. */
export function cachedFontInfo(id: number, mtimeMs: number, now = Date.now(), read = plain.font_info): Promise<FontInfo | null> {
  const key = `${id}:${mtimeMs}`;
  const hit = fonts.get(key);
  if (hit && now - hit.at < FONT_TTL_MS) return hit.value;
  fonts.delete(key);
  const value = read({ id }).catch(() => null);
  fonts.set(key, { at: now, value });
  while (fonts.size > FONT_LIMIT) fonts.delete(fonts.keys().next().value as string);
  return value;
}

const details = new Map<string, Promise<ItemDetail | null>>();

/** Item details per item and detail key; the cache starts over when it grows past its limit. */
export function cachedItemDetail(id: number, detailKey: number, read = plain.item_detail): Promise<ItemDetail | null> {
  const key = `${id}:${detailKey}`;
  const hit = details.get(key);
  if (hit) return hit;
  if (details.size >= DETAIL_LIMIT) details.clear();
  const value = read({ id }).catch(() => null);
  details.set(key, value);
  return value;
}

export function clearGridCaches(): void {
  fonts.clear();
  details.clear();
}

export const gridCacheSizes = () => ({ fonts: fonts.size, details: details.size });
