// The choices the toolbar offers, in menu order.
import type { Layout, SortKey, UiSettings } from "../../../settings/uiSettings";

export interface SubfolderSwitch {
  on: boolean;
  toggle: () => void;
}

export const LAYOUTS: readonly Layout[] = ["waterfall", "justified", "grid", "list"];

export const SORTS: readonly SortKey[] = [
  "dateAdded",
  "dateModified",
  "dateCreated",
  "title",
  "extension",
  "size",
  "dimensions",
  "rating",
  "duration",
  "random",
];

export const INFO_FIELDS = ["dimensions", "size", "tags", "rating", "dateModified", "dateCreated"] as const;

export const HIDE_KINDS = ["jpeg", "png", "tiff", "raw", "heic", "video"] as const;

export const TAG_SORTS: readonly UiSettings["tagSort"][] = ["az", "za", "countDesc", "countAsc"];

export type ScopeField = "name" | "tags" | "note" | "url";

/** The scope rows: those with a field can be chosen, the others are not there yet. */
export const SCOPE_ROWS: readonly { label: string; field: ScopeField | null }[] = [
  { label: "scope.name", field: "name" },
  { label: "scope.folderName", field: null },
  { label: "scope.folderDesc", field: null },
  { label: "scope.ext", field: null },
  { label: "scope.tags", field: "tags" },
  { label: "scope.url", field: "url" },
  { label: "scope.comment", field: null },
  { label: "scope.note", field: "note" },
];

/** Adds or removes a field; the last one stays. */
export function toggleScope(scope: readonly string[], field: string): string[] {
  if (scope.includes(field)) return scope.length > 1 ? scope.filter((f) => f !== field) : [...scope];
  return [...scope, field];
}

export function toggleKind(kinds: readonly string[], kind: string): string[] {
  return kinds.includes(kind) ? kinds.filter((k) => k !== kind) : [...kinds, kind];
}

/** The zoom slider's fill, 0 to 1. */
export const zoomFill = (zoom: number) => Math.min(1, Math.max(0, (zoom - 75) / 825));
