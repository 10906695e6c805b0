import { describe, expect, test } from "vitest";
import { itemListFromRows } from "../../../src/views/main/model/itemList";
import {
  boxSelect,
  clickSelect,
  commandTargets,
  contextSelect,
  dragStart,
  emptySelection,
  fillDrag,
  moveTo,
  type SelectionState,
} from "../../../src/views/main/model/selection";
import { rows } from "./rows";

const list = itemListFromRows(rows(101, 10)); // ids 101..110 at positions 0..9
const sel = (ids: number[], anchor: number | null = null, focus: number | null = null): SelectionState => ({ ids: new Set(ids), anchor, focus });
const plain = { shift: false, mod: false };
const shown = (s: SelectionState) => ({ ids: [...s.ids], anchor: s.anchor, focus: s.focus });

describe("click", () => {
  test.each<[string, SelectionState, number, { shift: boolean; mod: boolean }, ReturnType<typeof shown>]>([
    ["plain click selects alone", sel([101, 102], 101), 4, plain, { ids: [105], anchor: 105, focus: 105 }],
    ["shift with an anchor selects the range", sel([101], 103, 103), 6, { shift: true, mod: false }, { ids: [103, 104, 105, 106, 107], anchor: 103, focus: 107 }],
    ["shift upwards runs from the anchor", sel([], 105), 2, { shift: true, mod: false }, { ids: [105, 104, 103], anchor: 105, focus: 103 }],
    ["shift with ctrl adds the range", sel([110], 102), 3, { shift: true, mod: true }, { ids: [110, 102, 103, 104], anchor: 102, focus: 104 }],
    ["shift without an anchor is a plain click", sel([]), 3, { shift: true, mod: false }, { ids: [104], anchor: 104, focus: 104 }],
    ["shift with an anchor gone from the list is a plain click", sel([], 999), 3, { shift: true, mod: false }, { ids: [104], anchor: 104, focus: 104 }],
    ["ctrl adds and anchors", sel([101], 101), 2, { shift: false, mod: true }, { ids: [101, 103], anchor: 103, focus: 103 }],
    ["ctrl removes a selected item, still anchoring it", sel([101, 103], 101), 2, { shift: false, mod: true }, { ids: [101], anchor: 103, focus: 103 }],
  ])("%s", (_n, s, index, mods, out) => {
    expect(shown(clickSelect(list, s, index, mods))).toEqual(out);
  });
});

test("box select, context menu, background and drag", () => {
  expect(shown(boxSelect(sel([101], 101, 101), [104, 105]))).toEqual({ ids: [104, 105], anchor: 101, focus: 101 });
  expect(shown(boxSelect(sel([101], 101, 101), [104, 105], 105))).toEqual({ ids: [104, 105], anchor: 105, focus: 105 });
  expect(shown(contextSelect(sel([101, 102], 101, 101), 102))).toEqual({ ids: [101, 102], anchor: 101, focus: 102 });
  expect(shown(contextSelect(sel([101, 102], 101, 101), 107))).toEqual({ ids: [107], anchor: 107, focus: 107 });
  expect(shown(emptySelection())).toEqual({ ids: [], anchor: null, focus: null });
  expect(dragStart(sel([103, 101], 103), 101).ids).toEqual([103, 101]);
  const alone = dragStart(sel([103, 101], 103), 108);
  expect([alone.ids, [...alone.selection.ids]]).toEqual([[108], [108]]);
  const data = new Map<string, string>();
  const dt = { setData: (k: string, v: string) => void data.set(k, v), effectAllowed: "none" as DataTransfer["effectAllowed"] };
  fillDrag(dt, [3, 4]);
  expect([...data]).toEqual([["application/x-marlun-items", "[3,4]"], ["text/plain", "2 items"]]);
  expect(dt.effectAllowed).toBe("copy");
});

test("previous and next stay inside the list", () => {
  expect(moveTo(list, -1)).toBeNull();
  expect(moveTo(list, 10)).toBeNull();
  expect(shown(moveTo(list, 9)!)).toEqual({ ids: [110], anchor: 110, focus: 110 });
});

describe("targets of an item command", () => {
  test("quick look, then viewer, then the selection in the order of selecting", () => {
    const s = sel([105, 101, 103]);
    expect(commandTargets(list, s, 7, 9)).toEqual([9]);
    expect(commandTargets(list, s, 7, null)).toEqual([7]);
    expect(commandTargets(list, s, null, null)).toEqual([105, 101, 103]);
  });

  test("from 2000 selected on, the list order", () => {
    const big = itemListFromRows(rows(1, 2500));
    const picked = Array.from({ length: 2000 }, (_, i) => 2000 - i); // selected backwards
    expect(commandTargets(big, sel(picked), null, null)).toEqual(picked.slice().reverse());
    expect(commandTargets(big, sel(picked.slice(1)), null, null)).toEqual(picked.slice(1));
  });
});
