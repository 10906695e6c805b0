// The main window's own small stored values.
import { readJson, readText, writeJson, writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { SEARCH_FIELDS } from "./query";

export function readSearchFields(): string[] {
  const v = readJson(StorageKeys.searchScope);
  const list = Array.isArray(v) ? v : v && typeof v === "object" ? (v as { fields?: unknown }).fields : undefined;
  const fields = Array.isArray(list) ? SEARCH_FIELDS.filter((f) => list.includes(f)) : [];
  return fields.length > 0 ? fields : [...SEARCH_FIELDS];
}

export function writeSearchFields(fields: readonly string[]): void {
  writeJson(StorageKeys.searchScope, { fields: [...fields] });
}

export function readLastVFolder(): number | null {
  const n = Number.parseInt(readText(StorageKeys.lastVFolder) ?? "", 10);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export function writeLastVFolder(id: number): void {
  writeText(StorageKeys.lastVFolder, String(id));
}
