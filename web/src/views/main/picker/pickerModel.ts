// Pure logic of the folder picker and the scan status bar.
import { foldText } from "../model/fold";
import { buildTree, type TreeNode } from "../model/tree";

export type PickerMode = "add" | "goto";

export interface PickerVFolder {
  id: number;
  name: string;
  parentId?: number | null;
  sortOrder: number;
  itemCount: number;
}

export interface PickerSource {
  id: number;
  name: string;
  itemCount: number;
  online: boolean;
}

export type PickerRow =
  | { kind: "vfolder"; id: number; label: string; depth: number; count: number; locked: boolean }
  | { kind: "source"; id: number; label: string; count: number; online: boolean }
  | { kind: "create"; name: string };

/** Virtual folders in tree order, each with its path from the top. */
function flatten(vfolders: readonly PickerVFolder[]): { row: PickerVFolder; depth: number; path: string }[] {
  const out: { row: PickerVFolder; depth: number; path: string }[] = [];
  const walk = (nodes: TreeNode<PickerVFolder>[], prefix: string) => {
    for (const n of nodes) {
      const path = prefix ? `${prefix} / ${n.row.name}` : n.row.name;
      out.push({ row: n.row, depth: n.depth, path });
      walk(n.children, path);
    }
  };
  walk(buildTree(vfolders), "");
  return out;
}

/** `locked`: the virtual folders whose lock is closed; they are listed, but cannot be picked. */
export function pickerRows(
  mode: PickerMode,
  search: string,
  vfolders: readonly PickerVFolder[],
  sources: readonly PickerSource[],
  locked: ReadonlySet<number> = new Set(),
): PickerRow[] {
  const q = foldText(search.trim());
  const rows: PickerRow[] = [];
  for (const f of flatten(vfolders)) {
    if (q && !foldText(f.path).includes(q)) continue;
    const row = { id: f.row.id, label: q ? f.path : f.row.name, depth: q ? 0 : f.depth, count: f.row.itemCount };
    rows.push({ kind: "vfolder", ...row, locked: locked.has(f.row.id) });
  }
  if (mode === "goto") {
    for (const s of sources) {
      if (q && !foldText(s.name).includes(q)) continue;
      rows.push({ kind: "source", id: s.id, label: s.name, count: s.itemCount, online: s.online });
    }
  }
  const typed = search.trim();
  if (mode === "add" && typed !== "") {
    const folded = foldText(typed);
    if (!vfolders.some((f) => foldText(f.name) === folded)) rows.push({ kind: "create", name: typed });
  }
  return rows;
}

/** Whether picking the row does something: a locked folder takes no items and opens nothing here. */
export const pickable = (r: PickerRow | undefined): r is PickerRow => r !== undefined && !(r.kind === "vfolder" && r.locked);

/** The left indent of a row without a search. */
export const rowIndent = (depth: number) => (depth === 0 ? 6 : depth * 14);

/** The highlight after a move, kept inside the list. */
export function moveHighlight(index: number, step: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(count - 1, Math.max(0, index + step));
}

// ---- scan status bar ----

export interface ScanBarInputs {
  error: string | null;
  importing: { done: number; total: number } | null;
  scan: { name: string; seen: number } | null;
  warm: { done: number; total: number } | null;
  loading: { loaded: number; total: number } | null;
}

export interface ScanBarState {
  key: string;
  params: Record<string, number | string>;
  /** A fraction from 0 to 1, or null for an indeterminate bar. */
  fraction: number | null;
  error: boolean;
  /** Shown as is (an error text) instead of a translated key. */
  text?: string;
}

/** The scan as the bar reports it: not before the folder's name is known, so it never reads “”. */
export function scanOfBar(
  scanning: { folderId: number; seen: number } | null,
  folder: { name: string } | undefined,
): { name: string; seen: number } | null {
  return scanning && folder ? { name: folder.name, seen: scanning.seen } : null;
}

const fractionOf = (done: number, total: number) => Math.min(1, Math.max(0, done / total));

/** First match wins: error, import, scan, thumbnails, list loading; null draws nothing. */
export function scanBarState(x: ScanBarInputs, count: (n: number) => string): ScanBarState | null {
  if (x.error) return { key: "", params: {}, fraction: null, error: true, text: x.error };
  if (x.importing) {
    const { done, total } = x.importing;
    return {
      key: "scan.importing",
      params: { done: count(done), total: count(total) },
      fraction: total > 0 ? fractionOf(done, total) : null,
      error: false,
    };
  }
  if (x.scan) return { key: "scan.scanning", params: { name: x.scan.name, seen: count(x.scan.seen) }, fraction: null, error: false };
  if (x.warm && x.warm.total > 0 && x.warm.done < x.warm.total) {
    const { done, total } = x.warm;
    return { key: "scan.thumbs", params: { done: count(done), total: count(total) }, fraction: fractionOf(done, total), error: false };
  }
  if (x.loading && x.loading.total > 0 && x.loading.loaded < x.loading.total) {
    const { loaded, total } = x.loading;
    return {
      key: "scan.loading",
      params: { loaded: count(loaded), total: count(total) },
      fraction: fractionOf(loaded, total),
      error: false,
    };
  }
  return null;
}
