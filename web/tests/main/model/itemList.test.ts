import { describe, expect, test } from "vitest";
import { ItemColumns, itemListFromRows, itemListIds, itemListToArray } from "../../../src/views/main/model/itemList";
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

  test("repeated reads give the same row object", () => {
    const list = itemListFromRows(rows(1, 3));
    expect(list.at(1)).toBe(list.at(1));
  });
});
