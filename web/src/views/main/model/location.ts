// Where the main window is, its history, and the small rules that depend on it.
import type { FolderRow, Scope, SmartFolderRow, VFolderRow } from "../../../api/generated/commands";

export type SystemKey = "uncategorized" | "untagged" | "recent" | "random" | "trash" | "allTags" | "proofing";

export type Location =
  | { kind: "all" }
  | { kind: "folder"; id: number; subPath?: string | null }
  | { kind: "vfolder"; id: number }
  | { kind: "tag"; name: string }
  | { kind: "smart"; id: number }
  | { kind: "system"; key: SystemKey };

export const ALL: Location = { kind: "all" };

export function locationKey(loc: Location): string {
  switch (loc.kind) {
    case "all":
      return "all";
    case "folder":
      return loc.subPath ? `f:${loc.id}/${loc.subPath}` : `f:${loc.id}`;
    case "vfolder":
      return `v:${loc.id}`;
    case "tag":
      return `t:${loc.name.toLowerCase()}`;
    case "smart":
      return `sf:${loc.id}`;
    case "system":
      return `s:${loc.key}`;
  }
}

export function sameLocation(a: Location, b: Location): boolean {
  return locationKey(a) === locationKey(b);
}

/** The item query's scope; null where the location lists no items (tags page, proofing). */
export function scopeOf(loc: Location, seed: number): Scope | null {
  switch (loc.kind) {
    case "all":
      return { type: "all" };
    case "folder":
      return { type: "folder", folderId: loc.id, subPath: loc.subPath ? loc.subPath : null };
    case "vfolder":
      return { type: "vFolder", id: loc.id };
    case "tag":
      return { type: "tag", name: loc.name };
    case "smart":
      return { type: "smartFolder", id: loc.id };
    case "system":
      switch (loc.key) {
        case "uncategorized":
        case "untagged":
        case "trash":
          return { type: loc.key };
        case "recent":
          return { type: "recentlyUsed" };
        case "random":
          return { type: "random", seed };
        case "allTags":
        case "proofing":
          return null;
      }
  }
}

export const isRandom = (loc: Location) => loc.kind === "system" && loc.key === "random";

export const INITIAL_SEED = 1;

/** A fresh order for each visit of the random location: 1..1000000. */
export function newRandomSeed(random: () => number = Math.random): number {
  return 1 + Math.min(999_999, Math.floor(random() * 1_000_000));
}

// ---- history ----

export const HISTORY_LIMIT = 50;

export interface History {
  readonly stack: readonly Location[];
  readonly pos: number;
}

export const initialHistory = (): History => ({ stack: [ALL], pos: 0 });

export const currentOf = (h: History): Location => h.stack[h.pos] ?? ALL;
export const canGoBack = (h: History) => h.pos > 0;
export const canGoForward = (h: History) => h.pos < h.stack.length - 1;

/** Going to the current place again leaves the history as it is (the same object). */
export function pushHistory(h: History, target: Location): History {
  if (sameLocation(currentOf(h), target)) return h;
  const stack = [...h.stack.slice(0, h.pos + 1), target].slice(-HISTORY_LIMIT);
  return { stack, pos: stack.length - 1 };
}

export function stepHistory(h: History, step: number): History {
  const pos = Math.max(0, Math.min(h.stack.length - 1, h.pos + step));
  return pos === h.pos ? h : { stack: h.stack, pos };
}

// ---- title ----

export interface TitleSources {
  folders: readonly Pick<FolderRow, "id" | "name" | "kind">[];
  vfolders: readonly Pick<VFolderRow, "id" | "name">[];
  smartFolders: readonly Pick<SmartFolderRow, "id" | "name">[];
  /** The sidebar's label of a system entry. */
  systemLabel: (key: SystemKey) => string;
  t: (key: string, params?: Readonly<Record<string, unknown>>) => string;
}

export function locationTitle(loc: Location, src: TitleSources): string {
  switch (loc.kind) {
    case "all":
      return src.t("sys.all");
    case "folder": {
      if (loc.subPath) {
        const parts = loc.subPath.split("/").filter((p) => p !== "");
        if (parts.length > 0) return parts[parts.length - 1];
      }
      const f = src.folders.find((x) => x.id === loc.id);
      if (!f) return "";
      return f.kind === "bookmarks" ? src.t("bm.folder") : f.name;
    }
    case "vfolder":
      return src.vfolders.find((x) => x.id === loc.id)?.name ?? "";
    case "smart":
      return src.smartFolders.find((x) => x.id === loc.id)?.name ?? "";
    case "tag":
      return loc.name;
    case "system":
      return src.systemLabel(loc.key);
  }
}

/** The toolbar's and inspector's title, with the search results appended while a search is active. */
export function viewTitle(loc: Location, src: TitleSources, search: string, loadedCount: number): string {
  const base = locationTitle(loc, src);
  const onProofing = loc.kind === "system" && loc.key === "proofing";
  if (search.trim() === "" || onProofing) return base;
  return `${base}  ›  ${src.t("app.searchResults", { n: formatCount(loadedCount) })}`;
}

// ---- numbers ----

let countFormat: Intl.NumberFormat | null = null;

/**
 * Numbers put into texts: the English (United States) form, with grouping commas. Whole numbers
 * are grouped here: the first number format of a page sets up ICU, some 40 ms of the start.
 */
export function formatCount(n: number): string {
  if (Number.isSafeInteger(n)) {
    const digits = String(Math.abs(n));
    let out = digits.slice(0, ((digits.length - 1) % 3) + 1);
    for (let i = out.length; i < digits.length; i += 3) out += "," + digits.slice(i, i + 3);
    return n < 0 ? "-" + out : out;
  }
  countFormat ??= new Intl.NumberFormat("en-US");
  return countFormat.format(n);
}

// ---- empty text of the grid ----

export interface EmptyTextInputs {
  loading: boolean;
  search: string;
  location: Location;
  /** Source folder ids being scanned. */
  scanning: ReadonlySet<number> | readonly number[];
  filterActive: boolean;
  folderCount: number;
  vfolderCount: number;
}

/** The translation key of the grid's empty text, or null when none is shown. */
export function emptyTextKey(i: EmptyTextInputs): string | null {
  if (i.loading) return null;
  if (i.search.trim() !== "") return "app.nothingFound";
  const loc = i.location;
  if (loc.kind === "system" && loc.key === "trash") return "app.trashIsEmpty";
  const scanning = [...i.scanning];
  if (loc.kind === "folder" ? scanning.includes(loc.id) : scanning.length > 0) return "app.scanning";
  if (i.filterActive) return "app.noPhotosMatchTheFilter";
  if (i.folderCount === 0 && i.vfolderCount === 0) return "app.noPhotosYetClickAt";
  if (loc.kind === "vfolder") return "app.collectionEmpty";
  return "app.thisFolderIsEmpty";
}

// ---- search debounce ----

/** A short wait for small lists, a longer one when filtering a large list costs more. */
export const searchDebounceMs = (listTotal: number): number => (listTotal < 200 ? 50 : 200);

// ---- inspector totals ----

/** While a search is active only the loaded items count; otherwise the larger of total and loaded. */
export function inspectorTotalCount(total: number, loaded: number, searchActive: boolean): number {
  return searchActive ? loaded : Math.max(total, loaded);
}

/**
 * The total size shown by the inspector: while a load runs, the figure of the last finished
 * load stays, so it does not climb page by page.
 */
export class TotalSizeMemo {
  private last = 0;
  value(loading: boolean, sumOfLoaded: () => number): number {
    if (!loading) this.last = sumOfLoaded();
    return this.last;
  }
}

// ---- pending reveal ----

export const REVEAL_WINDOW_MS = 15_000;

export interface PendingReveal {
  ids: readonly number[];
  deadline: number;
}

export const pendingReveal = (ids: readonly number[], now: number): PendingReveal => ({
  ids,
  deadline: now + REVEAL_WINDOW_MS,
});

export type RevealStep =
  | { done: false }
  | { done: true; present: number[]; first: number | null; firstIndex: number };

/**
 * One look at the list after it changed. The reveal ends when every id is there, or the load has
 * finished and at least one is, or the time is up; `present` (list order) becomes the selection
 * and `first` (earliest in the list) the anchor and focus.
 */
export function checkReveal(
  r: PendingReveal,
  list: { indexOf(id: number): number },
  loadFinished: boolean,
  now: number,
): RevealStep {
  const found: { id: number; index: number }[] = [];
  for (const id of r.ids) {
    const index = list.indexOf(id);
    if (index >= 0) found.push({ id, index });
  }
  const all = found.length === new Set(r.ids).size;
  const end = all || (loadFinished && found.length > 0) || now >= r.deadline;
  if (!end) return { done: false };
  found.sort((a, b) => a.index - b.index);
  const present = [...new Set(found.map((f) => f.id))];
  return { done: true, present, first: found.length ? found[0].id : null, firstIndex: found.length ? found[0].index : -1 };
}
