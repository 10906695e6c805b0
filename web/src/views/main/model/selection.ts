// Selection by mouse over the grid, and the targets of an item command.
import type { ItemList } from "./itemList";

export interface SelectionState {
  /** Selected ids in the order they were selected. */
  readonly ids: ReadonlySet<number>;
  readonly anchor: number | null;
  readonly focus: number | null;
}

export const emptySelection = (): SelectionState => ({ ids: new Set(), anchor: null, focus: null });

/** The item alone: the selection, the anchor and the focus. */
export const onlyItem = (id: number): SelectionState => ({ ids: new Set([id]), anchor: id, focus: id });

export interface ClickMods {
  shift: boolean;
  /** Ctrl or Cmd. */
  mod: boolean;
}

/** The ids between two list positions, both ends included, from `from` towards `to`. */
export function idRange(list: ItemList, from: number, to: number): number[] {
  const out: number[] = [];
  const step = to >= from ? 1 : -1;
  for (let i = from; ; i += step) {
    out.push(list.idAt(i));
    if (i === to) break;
  }
  return out;
}

/** A click on the item at `index`. */
export function clickSelect(list: ItemList, s: SelectionState, index: number, mods: ClickMods): SelectionState {
  const id = list.idAt(index);
  const anchorAt = s.anchor === null ? -1 : list.indexOf(s.anchor);
  if (mods.shift && anchorAt >= 0) {
    const range = idRange(list, anchorAt, index);
    const ids = mods.mod ? new Set([...s.ids, ...range]) : new Set(range);
    return { ids, anchor: s.anchor, focus: id };
  }
  if (mods.mod) {
    const ids = new Set(s.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id, focus: id };
  }
  return onlyItem(id);
}

/** The grid's box selection: the set becomes the selection; the item, when given, anchor and focus. */
export function boxSelect(s: SelectionState, ids: Iterable<number>, item?: number | null): SelectionState {
  const next = new Set(ids);
  return item === undefined || item === null ? { ids: next, anchor: s.anchor, focus: s.focus } : { ids: next, anchor: item, focus: item };
}

/** A context menu on an item: one outside the selection becomes the only selection. */
export function contextSelect(s: SelectionState, id: number): SelectionState {
  if (s.ids.has(id)) return { ...s, focus: id };
  return onlyItem(id);
}

export const ITEMS_DRAG_TYPE = "application/x-marlun-items";

/** What a drag from the grid carries, and the selection after it started. */
export function dragStart(s: SelectionState, id: number): { ids: number[]; selection: SelectionState } {
  if (s.ids.has(id)) return { ids: [...s.ids], selection: s };
  return { ids: [id], selection: { ids: new Set([id]), anchor: s.anchor, focus: s.focus } };
}

/** Puts the dragged ids on a drag: JSON under the items type, a count as plain text, copying allowed. */
export function fillDrag(dt: Pick<DataTransfer, "setData" | "effectAllowed">, ids: readonly number[]): void {
  dt.setData(ITEMS_DRAG_TYPE, JSON.stringify(ids));
  dt.setData("text/plain", `${ids.length} items`);
  dt.effectAllowed = "copy";
}

/** The viewer's or quick look's previous/next: the item at `index`, or null outside the list. */
export function moveTo(list: ItemList, index: number): SelectionState | null {
  if (!(Number.isInteger(index) && index >= 0 && index < list.length)) return null;
  return onlyItem(list.idAt(index));
}

/** Above this many, targets follow the list rather than the order of selecting. */
export const TARGETS_IN_SELECTION_ORDER_BELOW = 2000;

/** The quick-look item, else the viewer item, else the selected items. */
export function commandTargets(
  list: ItemList,
  selection: SelectionState,
  viewerItem: number | null,
  quickLookItem: number | null,
): number[] {
  if (quickLookItem !== null) return [quickLookItem];
  if (viewerItem !== null) return [viewerItem];
  if (selection.ids.size < TARGETS_IN_SELECTION_ORDER_BELOW) return [...selection.ids];
  const out: number[] = [];
  for (let i = 0; i < list.length && out.length < selection.ids.size; i++) {
    const id = list.idAt(i);
    if (selection.ids.has(id)) out.push(id);
  }
  return out;
}
