// The item query of the current location, filter and search.
import type { ItemQuery, Scope } from "../../../api/generated/commands";
import type { SortKey } from "../../../settings/uiSettings";
import { buildItemFilter, type FilterState } from "../filter/filterModel";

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

/** The culling verdicts of the location's folders: which ids carry which verdict key. */
export type VerdictIndex = ReadonlyMap<string, readonly number[]>;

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
  if (q.filter.aiInc.length > 0 || q.filter.aiExc.length > 0) {
    if (!q.verdicts) {
      // Until the verdicts are known nothing may slip through.
      filter.onlyIds = [];
    } else {
      const idsOf = (keys: readonly string[]) => {
        const s = new Set<number>();
        for (const k of keys) for (const id of q.verdicts?.get(k) ?? []) s.add(id);
        return [...s];
      };
      if (q.filter.aiInc.length > 0) filter.onlyIds = idsOf(q.filter.aiInc);
      if (q.filter.aiExc.length > 0) filter.notIds = idsOf(q.filter.aiExc);
    }
  }
  return { scope: q.scope, filter, sort: q.sort, asc: q.asc };
}
