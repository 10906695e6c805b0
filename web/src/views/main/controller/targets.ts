// Which items an item command acts on, and the label rule.
/** Beyond this many selected ids, list order is cheaper to honour than selection order. */
export const SELECTION_ORDER_LIMIT = 2000;

export interface TargetSources {
  quickId: number | null;
  viewerId: number | null;
  /** Insertion order is the order of selection. */
  selection: ReadonlySet<number>;
  items: { indexOf(id: number): number };
}

/** The quick-look item, else the viewer item, else the selected items. */
export function targetIds(s: TargetSources): number[] {
  if (s.quickId !== null) return [s.quickId];
  if (s.viewerId !== null) return [s.viewerId];
  const ids = [...s.selection];
  if (ids.length < SELECTION_ORDER_LIMIT) return ids;
  const pos = new Map(ids.map((id) => [id, s.items.indexOf(id)]));
  const at = (id: number) => {
    const i = pos.get(id) ?? -1;
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  return ids.sort((a, b) => at(a) - at(b));
}

/** Setting a label every target already has clears it. */
export function labelToSet(current: readonly (string | null | undefined)[], color: string): string | null {
  return current.length > 0 && current.every((l) => l === color) ? null : color;
}
