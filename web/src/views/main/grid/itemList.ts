// The item list as the grid reads it. Re-exported from here so the grid's
// files need one import to change once the shared list module lands.
import type { ItemRow } from "../../../api/generated/commands";

export interface ItemList {
  readonly length: number;
  at(index: number): ItemRow;
  idAt(index: number): number;
  indexOf(id: number): number;
}

export function itemListFromRows(rows: readonly ItemRow[]): ItemList {
  let index: Map<number, number> | null = null;
  return {
    length: rows.length,
    at: (i) => rows[i],
    idAt: (i) => rows[i].id,
    indexOf(id) {
      if (!index) {
        index = new Map();
        rows.forEach((r, i) => index!.set(r.id, i));
      }
      return index.get(id) ?? -1;
    },
  };
}
