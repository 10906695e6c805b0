import { describe, expect, test } from "vitest";
import { capacityFor, ItemColumns, itemListFromRows, itemListIds, itemListToArray, totalSizeOf } from "../../../src/views/main/model/itemList";
import type { ItemRow } from "../../../src/api/generated/commands";
import { aspectOf } from "../../../src/views/main/model/kinds";
import { row, rows } from "./rows";

describe("item list", () => {
  test("rows come back exactly as given, nulls and odd names included", () => {
    const given = [
      ...rows(1, 40),
      row(100, { name: "shown-name.jpg" }), // not the path's last segment
      row(101, { path: "C:\\pics\\a.tif", name: "a.tif", ext: "tif" }),
      row(102, { width: null, height: 0, label: "", title: "", durationMs: 0, companionOf: 7, trashed: true }),
      row(103, { id: 2 ** 40, size: 2 ** 45 }),
    ];
    const list = itemListFromRows(given);
    expect(list.length).toBe(given.length);
    expect(itemListToArray(list)).toEqual(given.map((r) => ({ ...r, title: r.title ?? null })));
  });

  test("optional fields left out read as null; odd hashes are kept as given", () => {
    const bare = { id: 1, folderId: 2, path: "a.jpg", name: "a.jpg", ext: "jpg", size: 3, mtimeMs: 4, rating: 0, fileId: "x", missing: false, addedAtMs: 5, trashed: false };
    const list = itemListFromRows([bare, row(2, { quickHash: "ABCDEF" }), row(3, { quickHash: "00000000000000ff" })]);
    expect(list.at(0)).toEqual({ ...bare, width: null, height: null, label: null, title: null, durationMs: null, companionOf: null, quickHash: null });
    expect([list.at(1).quickHash, list.at(2).quickHash]).toEqual(["ABCDEF", "00000000000000ff"]);
  });

  test("indexOf finds positions, -1 when absent, first of a repeated id", () => {
    const list = itemListFromRows([row(5), row(9), row(5), row(3)]);
    expect([5, 9, 3, 4].map((id) => list.indexOf(id))).toEqual([0, 1, 3, -1]);
    expect(itemListIds(list)).toEqual([5, 9, 5, 3]);
  });

  test("a view published before more rows arrived keeps its own length", () => {
    const cols = new ItemColumns();
    cols.append(rows(1, 10));
    const first = cols.view();
    cols.append(rows(11, 3000)); // grows the columns past their first size
    const second = cols.view();
    expect(first.length).toBe(10);
    expect(first.indexOf(12)).toBe(-1);
    expect(second.indexOf(12)).toBe(11);
    expect(second.at(3009)).toEqual(row(3010));
    expect(second.at(5)).toEqual(row(6));
    expect(() => first.at(10)).toThrow(RangeError);
    expect(() => first.idAt(-1)).toThrow(RangeError);
  });

  test("writes change only the given fields; a new path keeps the name", () => {
    const cols = new ItemColumns();
    cols.append([row(1), row(2, { label: "blue" })]);
    cols.write(0, { rating: 5, label: "green", title: "T" });
    cols.write(1, { label: null, path: "/elsewhere/x.jpg" });
    const list = cols.view();
    expect(list.at(0)).toEqual({ ...row(1), rating: 5, label: "green", title: "T" });
    expect(list.at(1)).toEqual({ ...row(2), label: null, path: "/elsewhere/x.jpg", name: "img_2.jpg" });
  });

  test("total size of a list and of an earlier, shorter view", () => {
    const cols = new ItemColumns();
    cols.append([row(1, { size: 5 }), row(2, { size: 7 })]);
    const short = cols.view();
    cols.append([row(3, { size: 2 ** 40 })]);
    expect([totalSizeOf(short), totalSizeOf(cols.view())]).toEqual([12, 12 + 2 ** 40]);
    expect(totalSizeOf({ length: 1, at: () => row(9, { size: 3 }), idAt: () => 9, indexOf: () => 0 })).toBe(3);
  });

  test("repeated reads give the same row object", () => {
    const list = itemListFromRows(rows(1, 3));
    expect(list.at(1)).toBe(list.at(1));
  });

  test("rows round-trip through the packed columns, whatever their text and numbers", () => {
    const cases: [string, Partial<ItemRow>][] = [
      ["accented and wide names", { path: "/Fotos/Müller/Straße 東京 😀.jpg", name: "Straße 東京 😀.jpg" }],
      ["a name past the short-read length", { path: `/p/${"é".repeat(40)}${"x".repeat(40)}.jpg`, name: `${"é".repeat(40)}${"x".repeat(40)}.jpg` }],
      ["an empty file name", { path: "/p/", name: "" }],
      ["a shown name with accents", { name: "Ünïcode.png" }],
      ["an id past 32 bits", { id: 2 ** 33 + 5, folderId: 2 ** 35 }],
      ["a negative id", { id: -7, folderId: -1 }],
      ["a long file id", { fileId: "2049:18446744073709551" }],
      ["odd hash then none", { quickHash: "zz" }],
      ["companion and title", { companionOf: 2 ** 40, title: "Tïtle" }],
    ];
    for (const [what, over] of cases) {
      // Plain rows around it, so that a slip in the packing would show in a neighbour.
      const given = [row(1), row(2, over), row(3)];
      const cols = new ItemColumns();
      cols.append(given);
      expect(itemListToArray(cols.view()), what).toEqual(given.map((r) => ({ ...r, title: r.title ?? null })));
      expect(cols.view().indexOf(given[1].id), what).toBe(1);
    }
  });

  test("a wide id after many narrow ones keeps every id and position", () => {
    const cols = new ItemColumns();
    cols.append(rows(1, 500));
    const before = cols.view();
    expect(before.indexOf(250)).toBe(249);
    cols.append([row(2 ** 40), row(2 ** 40 + 1)]);
    const after = cols.view();
    expect([after.idAt(0), after.idAt(499), after.idAt(500), after.idAt(501)]).toEqual([1, 500, 2 ** 40, 2 ** 40 + 1]);
    expect([after.indexOf(2 ** 40 + 1), after.indexOf(499), before.indexOf(2 ** 40)]).toEqual([501, 498, -1]);
  });

  test("writes to packed text replace it for that row only", () => {
    const cols = new ItemColumns();
    cols.append(rows(1, 3));
    cols.write(1, { path: "/new/Ça va.jpg", fileId: "9:9" });
    cols.write(2, { name: "other.jpg" });
    cols.write(2, { name: "img_3.jpg" });
    const list = cols.view();
    expect(list.at(1)).toEqual({ ...row(2), path: "/new/Ça va.jpg", fileId: "9:9" });
    expect(list.at(0)).toEqual(row(1));
    expect(list.at(2)).toEqual(row(3));
  });

  test("indexOf stays right across the id table's growth and ids that share slots", () => {
    // Ids spaced by a power of two fall into few slots of a small table.
    const ids = Array.from({ length: 5000 }, (_, k) => k * 1024 + (k % 3));
    const cols = new ItemColumns();
    for (let from = 0; from < ids.length; from += 700) {
      cols.append(ids.slice(from, from + 700).map((id) => row(id)));
      const list = cols.view();
      for (const k of [0, from, Math.min(ids.length, from + 700) - 1]) expect(list.indexOf(ids[k])).toBe(k);
      expect(list.indexOf(ids[ids.length - 1] + 1)).toBe(-1);
    }
    cols.write(10, { id: 3 });
    expect([cols.view().indexOf(3), cols.view().indexOf(ids[10])]).toEqual([10, -1]);
  });

  test.each([
    ["pixel sizes at the 16-bit edge, then one past it", [0, 65534, null, 1], { width: 65535 }],
    ["a size past 16 bits first of all", [], { width: 70000, height: 2 ** 31 - 1 }],
    ["a negative size", [3, null], { height: -1 }],
  ])("%s: the narrow columns widen and keep what they held", (_, widths, odd) => {
    const given = [
      ...widths.map((w, k) => row(k + 1, { width: w, height: w === null ? null : 2 * (w ?? 0) })),
      row(100, odd),
      row(101, { width: 640, height: null }),
    ];
    const cols = new ItemColumns();
    // In pages, so a widening happens on a store that already holds rows.
    cols.append(given.slice(0, widths.length));
    const early = cols.view();
    cols.append(given.slice(widths.length));
    cols.write(0, { height: 12 });
    const want = given.map((r) => ({ ...r, title: r.title ?? null }));
    want[0] = { ...want[0], height: 12 };
    expect(itemListToArray(cols.view())).toEqual(want);
    expect(early.length).toBe(widths.length);
    for (let i = 0; i < given.length; i++) expect(cols.view().aspectAt!(i)).toBe(aspectOf(want[i].width, want[i].height));
  });

  test("more than 65,536 folders, extensions and labels: codes widen and earlier rows still read right", () => {
    const n = 70_000;
    const given = Array.from({ length: n }, (_, k) =>
      row(k + 1, { path: `/d${k}/f.jpg`, name: "f.jpg", ext: k < 3 ? "jpg" : `e${k}`, label: k % 2 ? `l${k}` : null }),
    );
    const cols = new ItemColumns();
    for (let from = 0; from < n; from += 10_000) cols.append(given.slice(from, from + 10_000));
    cols.trim();
    const list = cols.view();
    for (const k of [0, 1, 2, 65_534, 65_535, 65_536, n - 1]) {
      expect(list.at(k), `row ${k}`).toEqual({ ...given[k], title: given[k].title ?? null });
    }
  });

  test("a duration is kept by row, replaced and cleared by writes", () => {
    const cols = new ItemColumns();
    cols.append([row(1, { durationMs: 0 }), row(2, { durationMs: null }), row(3, { durationMs: 2 ** 40 })]);
    cols.write(1, { durationMs: 5 });
    cols.write(2, { durationMs: null });
    cols.write(0, { rating: 1 });
    expect(itemListToArray(cols.view()).map((r) => r.durationMs)).toEqual([0, 5, null]);
  });

  test("after trim, rows can still be written, found and appended", () => {
    const cols = new ItemColumns();
    cols.append(rows(1, 1500));
    cols.trim();
    cols.write(1499, { rating: 5, width: 80000, label: "blue", durationMs: 9 });
    expect(cols.view().at(1499)).toEqual({ ...row(1500), rating: 5, width: 80000, label: "blue", durationMs: 9 });
    cols.append(rows(1501, 3));
    cols.trim();
    cols.append(rows(1504, 1));
    const list = cols.view();
    expect([list.length, list.indexOf(1502), list.indexOf(1504), list.at(1502)]).toEqual([1504, 1501, 1503, row(1503)]);
    expect(list.at(0)).toEqual({ ...row(1), title: null });
    expect(totalSizeOf(list)).toBe(rows(1, 1504).reduce((sum, r) => sum + r.size, 0));
  });

  test("trim keeps the rows, and a view published before keeps its own", () => {
    const cols = new ItemColumns();
    cols.append(rows(1, 4));
    const early = cols.view();
    cols.append(rows(5, 20));
    cols.trim();
    expect(itemListToArray(cols.view())).toEqual(rows(1, 24).map((r) => ({ ...r, title: r.title ?? null })));
    expect(early.length).toBe(4);
    expect(early.at(3)).toEqual({ ...row(4), title: null });
  });
});

describe("capacity", () => {
  test.each([
    // need, held, expected, least, room
    [10, 0, undefined, 1024, 1024],
    [10, 0, 10, 1024, 10],
    [1500, 1024, undefined, 1024, 2048],
    [1500, 1024, 1800, 1024, 1800],
    [1500, 1024, 1500, 1024, 1500],
    // A count short of the rows that came: doubling as before.
    [1500, 1024, 1200, 1024, 2048],
    [900, 1024, 1800, 1024, 1024],
    [768_001, 768_000, 1_000_000, 1024, 1_000_000],
    [5, 4, undefined, 0, 8],
  ])("need %i holding %i, expecting %s (least %i): %i", (need, cap, expected, least, room) => {
    expect(capacityFor(need, cap, expected, least)).toBe(room);
  });

  test("a store told the count it will reach lists it with every view and keeps its rows whole past it", () => {
    const cols = new ItemColumns();
    cols.expected = 3;
    cols.append(rows(1, 2));
    expect(cols.view().expected).toBe(3);
    cols.append(rows(3, 3));
    expect(itemListIds(cols.view())).toEqual([1, 2, 3, 4, 5]);
    expect(cols.view().at(4).id).toBe(5);
  });
});
