// Saved filters, kept across runs in local storage.
import { readJson, writeJson, isPlainObject } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { filterStateFrom, type FilterState } from "../model/filterModel";

export interface SavedFilter {
  name: string;
  /** As stored: read through `filterStateFrom` before use. */
  state: unknown;
}

export function loadSavedFilters(): SavedFilter[] {
  const v = readJson(StorageKeys.savedFilters);
  if (!Array.isArray(v)) return [];
  return v.filter(isPlainObject).flatMap((o) => (typeof o.name === "string" ? [{ name: o.name, state: o.state }] : []));
}

export function storeSavedFilters(list: readonly SavedFilter[]): void {
  writeJson(StorageKeys.savedFilters, list);
}

/** The state a saved filter gives: the defaults overlaid with what was saved. */
export const savedState = (f: SavedFilter): FilterState => filterStateFrom(f.state);
