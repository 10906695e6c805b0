import { describe, expect, test } from "vitest";
import { ItemColumns, itemListFromRows, itemListIds, itemListToArray, totalSizeOf } from "../../../src/views/main/model/itemList";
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
});
