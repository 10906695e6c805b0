// The item query of the current location, filter and search.
import type { ItemQuery, Scope } from "../../../api/generated/commands";
import type { SortKey } from "../../../settings/uiSettings";
import { applyAiFilter, buildItemFilter, type FilterState, type VerdictIndex } from "../model/filterModel";

/** Extensions each hideable file kind keeps out of every list. */
export const HIDDEN_KIND_EXTS: Readonly<Record<string, readonly string[]>> = {
  jpeg: ["jpg", "jpeg", "jfif", "jpe"],
  png: ["png"],
  tiff: ["tif", "tiff"],
  raw: ["arw", "sr2", "srf", "cr2", "cr3", "crw", "nef", "nrw", "dng", "raf", "orf", "rw2", "pef", "srw", "3fr", "iiq"],
  heic: ["heic", "heif", "hif"],
  video: ["mov", "mp4", "m4v"],
};

export const SEARCH_FIELDS = ["name", "tags", "note", "url"] as const;

export function hiddenExts(kinds: readonly string[]): string[] {
  const out: string[] = [];
  for (const k of kinds) for (const e of HIDDEN_KIND_EXTS[k] ?? []) if (!out.includes(e)) out.push(e);
  return out;
}

export type { VerdictIndex };

export interface QueryInputs {
  scope: Scope | null;
  filter: FilterState;
  /** The committed search. */
  search: string;
  searchFields: readonly string[];
  hideKinds: readonly string[];
  sort: SortKey;
  asc: boolean;
  /** Null while the index is not there. */
  verdicts: VerdictIndex | null;
}

export function buildItemQuery(q: QueryInputs): ItemQuery | null {
  if (!q.scope) return null;
  const fields = SEARCH_FIELDS.filter((f) => q.searchFields.includes(f));
  // Only a true subset narrows the search; all four are the back end's default.
  const narrowed = q.search !== "" && fields.length > 0 && fields.length < SEARCH_FIELDS.length ? [...fields] : null;
  const filter = buildItemFilter(q.filter, q.search, narrowed);
  const hidden = hiddenExts(q.hideKinds);
  if (hidden.length > 0) {
    const ex = filter.excludeExts ?? [];
    filter.excludeExts = [...ex, ...hidden.filter((e) => !ex.includes(e))];
  }
  // Until the verdicts are known an AI condition lets nothing through.
  return { scope: q.scope, filter: applyAiFilter(filter, q.filter, q.verdicts), sort: q.sort, asc: q.asc };
}
