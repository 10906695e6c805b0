// Columns of the list layout, in their one order.
import type { SortKey } from "../../../settings/uiSettings";

export interface ListColumn {
  key: string;
  width: number;
  sort: SortKey | null;
  label: string;
}

export const LIST_COLUMNS: readonly ListColumn[] = [
  { key: "tags", width: 170, sort: null, label: "sort.tags" },
  { key: "dimensions", width: 100, sort: "dimensions", label: "sort.dimensions" },
  { key: "rating", width: 80, sort: "rating", label: "sort.rating" },
  { key: "extension", width: 84, sort: "extension", label: "sort.extension" },
  { key: "size", width: 90, sort: "size", label: "sort.size" },
  { key: "dateModified", width: 130, sort: "dateModified", label: "sort.dateModified" },
  { key: "dateAdded", width: 130, sort: "dateAdded", label: "sort.dateAdded" },
];

/** The chosen columns that exist, in the canonical order. */
export function shownColumns(chosen: readonly string[]): ListColumn[] {
  return LIST_COLUMNS.filter((c) => chosen.includes(c.key));
}

/** Adds or removes a column; the result keeps the canonical order. */
export function toggleColumn(chosen: readonly string[], key: string): string[] {
  const on = chosen.includes(key);
  return LIST_COLUMNS.filter((c) => (c.key === key ? !on : chosen.includes(c.key))).map((c) => c.key);
}

export const listThumbWidth = (rowHeight: number) => Math.round(Math.min(rowHeight - 8, 400) * 1.35);
