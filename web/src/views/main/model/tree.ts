// Pure tree logic of the sidebar: folder trees, name filtering, drop
// positions and the remembered expansion state.
import type { DirTreeNode, SmartFolderRow, VFolderRow } from "../../../api/generated/commands";
import { readJson, writeJson, isPlainObject } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { foldText } from "./fold";

export interface TreeNode<R> {
  row: R;
  depth: number;
  children: TreeNode<R>[];
}

interface Orderable {
  id: number;
  parentId?: number | null;
  sortOrder: number;
}

/** Rows whose parent is missing from the list sit at the top level. */
export function buildTree<R extends Orderable>(rows: readonly R[]): TreeNode<R>[] {
  const ids = new Set(rows.map((r) => r.id));
  const byParent = new Map<number | null, R[]>();
  for (const r of rows) {
    const p = r.parentId != null && ids.has(r.parentId) && r.parentId !== r.id ? r.parentId : null;
    const list = byParent.get(p);
    if (list) list.push(r);
    else byParent.set(p, [r]);
  }
  const seen = new Set<number>();
  const make = (parent: number | null, depth: number): TreeNode<R>[] => {
    const kids = (byParent.get(parent) ?? []).slice().sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
    const out: TreeNode<R>[] = [];
    for (const row of kids) {
      // A parent cycle in bad data must not recurse forever.
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      out.push({ row, depth, children: make(row.id, depth + 1) });
    }
    return out;
  };
  const roots = make(null, 0);
  // Rows caught in a parent cycle are never reached from the top; they are
  // shown at the top level rather than lost.
  for (const r of rows.slice().sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id)) {
    if (seen.has(r.id)) continue;
    seen.add(r.id);
    roots.push({ row: r, depth: 0, children: make(r.id, 1) });
  }
  return roots;
}

/** Effective parent as the tree shows it (null when the stored parent is missing). */
export function parentOf<R extends Orderable>(rows: readonly R[], id: number): number | null {
  const row = rows.find((r) => r.id === id);
  if (!row || row.parentId == null || row.parentId === row.id) return null;
  return rows.some((r) => r.id === row.parentId) ? row.parentId : null;
}

/** Ordered siblings of a parent (null: top level), as the tree shows them. */
export function siblingsOf<R extends Orderable>(rows: readonly R[], parent: number | null): R[] {
  const ids = new Set(rows.map((r) => r.id));
  const effective = (r: R) => (r.parentId != null && r.parentId !== r.id && ids.has(r.parentId) ? r.parentId : null);
  return rows.filter((r) => effective(r) === parent).sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
}

/** Ids of the folders that have children, as the tree shows them. */
export function parentsWithChildren<R extends Orderable>(rows: readonly R[]): Set<number> {
  const ids = new Set(rows.map((r) => r.id));
  const out = new Set<number>();
  for (const r of rows) if (r.parentId != null && r.parentId !== r.id && ids.has(r.parentId)) out.add(r.parentId);
  return out;
}

/** The folder itself and every folder below it. */
export function subtreeIds<R extends Orderable>(rows: readonly R[], id: number): Set<number> {
  const out = new Set<number>([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const r of rows) {
      if (!out.has(r.id) && r.parentId != null && out.has(r.parentId)) {
        out.add(r.id);
        grew = true;
      }
    }
  }
  return out;
}

/** The folder's ancestors, nearest first. */
export function ancestorIds<R extends Orderable>(rows: readonly R[], id: number): number[] {
  const out: number[] = [];
  let p = parentOf(rows, id);
  while (p !== null && !out.includes(p)) {
    out.push(p);
    p = parentOf(rows, p);
  }
  return out;
}

/** Names from the top joined by " / ". */
export function pathName(rows: readonly VFolderRow[], id: number): string {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const names = [id, ...ancestorIds(rows, id)].map((i) => byId.get(i)?.name ?? "");
  return names.reverse().join(" / ");
}


export function nameMatches(name: string, query: string): boolean {
  const q = foldText(query.trim());
  return q === "" || foldText(name).includes(q);
}

/**
 * Which nodes stay visible under a filter: a node that matches or has a
 * matching descendant. Children of a closed node (a locked folder) are
 * neither searched nor shown.
 */
export function visibleUnderFilter<R extends { id: number; name: string }>(
  nodes: readonly TreeNode<R>[],
  query: string,
  closed: (row: R) => boolean = () => false,
): Set<number> {
  const out = new Set<number>();
  const walk = (list: readonly TreeNode<R>[]): boolean => {
    let any = false;
    for (const n of list) {
      const below = closed(n.row) ? false : walk(n.children);
      if (below || nameMatches(n.row.name, query)) {
        out.add(n.row.id);
        any = true;
      }
    }
    return any;
  };
  walk(nodes);
  return out;
}

/** Relative paths of the directory nodes (root excluded) that match or hold a match. */
export function visibleDirs(root: DirTreeNode, query: string): Set<string> {
  const out = new Set<string>();
  const walk = (n: DirTreeNode): boolean => {
    let any = false;
    for (const c of n.children) if (walk(c)) any = true;
    if (any || nameMatches(n.name, query)) {
      out.add(n.relPath);
      return true;
    }
    return false;
  };
  for (const c of root.children) walk(c);
  return out;
}

export type DropPos = "before" | "after" | "into";

/** Virtual folder rows: the upper quarter is before, the lower quarter after, the rest into. */
export function folderDropPos(offsetY: number, height: number): DropPos {
  if (offsetY < height / 4) return "before";
  if (offsetY > (height * 3) / 4) return "after";
  return "into";
}

/** Smart folder rows: into a group only for a non-group in the middle half. */
export function smartDropPos(offsetY: number, height: number, targetIsGroup: boolean, draggedIsGroup: boolean): DropPos {
  if (targetIsGroup && !draggedIsGroup && offsetY >= height * 0.25 && offsetY <= height * 0.75) return "into";
  return offsetY < height / 2 ? "before" : "after";
}

export interface MoveTarget {
  parentId: number | null;
  index: number;
}

/**
 * Where a dropped folder goes, or null when the drop is refused (onto
 * itself or below itself). Indexes count the siblings without the dragged
 * folder.
 */
export function folderMoveTarget<R extends Orderable>(
  rows: readonly R[],
  dragged: number,
  target: number,
  pos: DropPos,
): MoveTarget | null {
  if (subtreeIds(rows, dragged).has(target)) return null;
  if (pos === "into") {
    const kids = siblingsOf(rows, target).filter((r) => r.id !== dragged);
    return { parentId: target, index: kids.length };
  }
  const parent = parentOf(rows, target);
  const sibs = siblingsOf(rows, parent).filter((r) => r.id !== dragged);
  const at = sibs.findIndex((r) => r.id === target);
  return { parentId: parent, index: at + (pos === "after" ? 1 : 0) };
}

/** One step of the keyboard moves; null when the folder is already there. */
export function keyMoveTarget<R extends Orderable>(
  rows: readonly R[],
  id: number,
  how: "up" | "down" | "top" | "bottom",
): MoveTarget | null {
  const parent = parentOf(rows, id);
  const sibs = siblingsOf(rows, parent);
  const at = sibs.findIndex((r) => r.id === id);
  if (at < 0) return null;
  const last = sibs.length - 1;
  const to = how === "up" ? at - 1 : how === "down" ? at + 1 : how === "top" ? 0 : last;
  if (to < 0 || to > last || to === at) return null;
  return { parentId: parent, index: to };
}

/** Quick-access reorder: the dragged entry placed before or after the target. */
export function reorderList<T>(list: readonly T[], from: number, to: number, pos: "before" | "after"): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return list.slice();
  const moved = list[from];
  const rest = list.filter((_, i) => i !== from);
  let at = rest.indexOf(list[to]) + (pos === "after" ? 1 : 0);
  if (at < 0) at = rest.length;
  rest.splice(at, 0, moved);
  return rest;
}

export function smartCount(rows: readonly SmartFolderRow[]): number {
  return rows.filter((r) => !r.isGroup).length;
}

// Expansion state kept across sessions.
export interface OpenState {
  vOpen: number[];
  sOpen: number[];
  smOpen: number[];
}

const ids = (v: unknown): number[] =>
  Array.isArray(v) ? [...new Set(v.filter((x): x is number => typeof x === "number" && Number.isFinite(x)))] : [];

export function loadOpenState(): OpenState {
  const s = readJson(StorageKeys.sidebar);
  if (!isPlainObject(s)) return { vOpen: [], sOpen: [], smOpen: [] };
  return { vOpen: ids(s.vOpen), sOpen: ids(s.sOpen), smOpen: ids(s.smOpen) };
}

export function saveOpenState(s: OpenState): void {
  writeJson(StorageKeys.sidebar, s);
}
