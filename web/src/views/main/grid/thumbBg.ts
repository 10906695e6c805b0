// Backgrounds drawn behind transparent images, per library and item, kept in
// local storage.
import { isPlainObject, readJson, writeJson } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";

export type ThumbBg = "dark" | "gray" | "light" | "grid";
export const THUMB_BGS: readonly ThumbBg[] = ["dark", "gray", "light", "grid"];
const PER_LIBRARY_LIMIT = 50000;

type Store = Record<string, Record<string, ThumbBg>>;

/** The stored record, cleaned: only digit ids and known values, at most 50000 per library. */
export function parseThumbBgs(raw: unknown): Store {
  const out: Store = {};
  if (!isPlainObject(raw)) return out;
  for (const [lib, entries] of Object.entries(raw)) {
    if (!isPlainObject(entries)) continue;
    const kept: Record<string, ThumbBg> = {};
    let n = 0;
    for (const [id, value] of Object.entries(entries)) {
      if (n >= PER_LIBRARY_LIMIT) break;
      if (!/^\d+$/.test(id) || !THUMB_BGS.includes(value as ThumbBg)) continue;
      kept[id] = value as ThumbBg;
      n++;
    }
    out[lib] = kept;
  }
  return out;
}

let store: Store | null = null;
let library = "";
let version = 0;
const listeners = new Set<() => void>();

const current = (): Store => (store ??= parseThumbBgs(readJson(StorageKeys.thumbBg)));

/** The main window names the open library once it knows it. */
export function setThumbBgLibrary(key: string): void {
  if (key === library) return;
  library = key;
  version++;
  for (const fn of [...listeners]) fn();
}

export function thumbBgOf(id: number): ThumbBg | undefined {
  return current()[library]?.[String(id)];
}

/** Sets (or with null removes) the background of items of the open library. */
export function setThumbBg(ids: readonly number[], value: ThumbBg | null): void {
  const s = current();
  const entries = (s[library] ??= {});
  for (const id of ids) {
    if (value) entries[String(id)] = value;
    else delete entries[String(id)];
  }
  writeJson(StorageKeys.thumbBg, s);
  version++;
  for (const fn of [...listeners]) fn();
}

export function subscribeThumbBg(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

/** Changes whenever any background or the library changes. */
export const thumbBgVersion = () => version;

/** Forgets the loaded record (tests). */
export function resetThumbBgs(): void {
  store = null;
  library = "";
  version++;
}
