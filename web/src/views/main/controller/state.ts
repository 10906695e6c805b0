// The browsing state the main window shares with its children: where it is,
// the way back, the search, the filter, the selection and the open viewer.
// One reducer, so every change of place resets the same fields the same way.
import { emptyFilterState, patchFilter, type FilterPatch, type FilterState } from "../model/filterModel";
import {
  currentOf,
  initialHistory,
  isRandom,
  pushHistory,
  stepHistory,
  type History,
  type Location,
} from "../model/location";

export interface BrowseState {
  history: History;
  seed: number;
  searchInput: string;
  search: string;
  filter: FilterState;
  filterLock: boolean;
  /** Insertion order is selection order. */
  selection: ReadonlySet<number>;
  anchor: number | null;
  focus: number | null;
  viewerId: number | null;
  quickId: number | null;
}

export type BrowseAction =
  /** `seed` is drawn by the caller for the random location. */
  | { type: "navigate"; to: Location; seed?: number }
  | { type: "historyStep"; step: 1 | -1 }
  | { type: "librarySwitched" }
  | { type: "searchInput"; text: string }
  | { type: "commitSearch" }
  | { type: "filter"; patch: FilterPatch }
  | { type: "filterSet"; state: FilterState }
  | { type: "filterClear" }
  | { type: "filterLock" }
  | { type: "select"; ids: Iterable<number>; anchor?: number | null; focus?: number | null }
  | { type: "focus"; id: number | null }
  /** The item alone: selection, anchor and focus; an open viewer or quick look shows it. */
  | { type: "show"; id: number }
  | { type: "openViewer"; id: number }
  | { type: "closeViewer" }
  | { type: "openQuick"; id: number }
  | { type: "closeQuick" };

export function initialBrowseState(): BrowseState {
  return {
    history: initialHistory(),
    seed: 1,
    searchInput: "",
    search: "",
    filter: emptyFilterState(),
    filterLock: false,
    selection: new Set(),
    anchor: null,
    focus: null,
    viewerId: null,
    quickId: null,
  };
}

export const locationOf = (s: BrowseState): Location => currentOf(s.history);

const EMPTY_SELECTION: ReadonlySet<number> = new Set();

/** What every change of place clears; search and filter stay while the lock is on. */
function resetOnMove(s: BrowseState): BrowseState {
  const kept = s.filterLock ? {} : { searchInput: "", search: "", filter: emptyFilterState() };
  return { ...s, ...kept, viewerId: null, quickId: null, selection: EMPTY_SELECTION, anchor: null, focus: null };
}

export function browseReducer(s: BrowseState, a: BrowseAction): BrowseState {
  switch (a.type) {
    case "navigate": {
      const seed = isRandom(a.to) && a.seed !== undefined ? a.seed : s.seed;
      return resetOnMove({ ...s, seed, history: pushHistory(s.history, a.to) });
    }
    case "historyStep":
      return resetOnMove({ ...s, history: stepHistory(s.history, a.step) });
    case "librarySwitched":
      return resetOnMove({ ...s, history: initialHistory() });
    case "searchInput":
      return { ...s, searchInput: a.text };
    case "commitSearch": {
      const search = s.searchInput.trim();
      return search === s.search ? s : { ...s, search };
    }
    case "filter":
      return { ...s, filter: patchFilter(s.filter, a.patch) };
    case "filterSet":
      return { ...s, filter: a.state };
    case "filterClear":
      return { ...s, filter: emptyFilterState() };
    case "filterLock":
      return { ...s, filterLock: !s.filterLock };
    case "select": {
      const selection = new Set(a.ids);
      return {
        ...s,
        selection,
        anchor: a.anchor === undefined ? s.anchor : a.anchor,
        focus: a.focus === undefined ? s.focus : a.focus,
      };
    }
    case "focus":
      return { ...s, focus: a.id };
    case "show":
      return {
        ...s,
        selection: new Set([a.id]),
        anchor: a.id,
        focus: a.id,
        viewerId: s.viewerId !== null ? a.id : null,
        quickId: s.quickId !== null && s.viewerId === null ? a.id : s.quickId,
      };
    case "openViewer":
      return { ...s, quickId: null, viewerId: a.id, selection: new Set([a.id]), anchor: a.id, focus: a.id };
    case "closeViewer":
      return s.viewerId === null ? s : { ...s, viewerId: null };
    case "openQuick":
      return { ...s, quickId: a.id, focus: a.id };
    case "closeQuick":
      return s.quickId === null ? s : { ...s, quickId: null };
  }
}
