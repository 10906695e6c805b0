import { describe, expect, test } from "vitest";
import type { TagGroupRow, TagInfo } from "../../../src/api/generated/commands";
import {
  bulkRename,
  filterTags,
  firstLetter,
  sortTags,
  tagSections,
  type BulkRenameForm,
} from "../../../src/views/main/tags/tagsModel";

const tag = (name: string, count = 1, groupIds: number[] = [], starred = false): TagInfo => ({
  name,
  count,
  starred,
  groupIds,
});
const group = (id: number, name: string): TagGroupRow => ({ id, name, color: null, sortOrder: id });
const names = (xs: readonly TagInfo[]) => xs.map((x) => x.name);

describe("order and filter", () => {
  const tags = [tag("beach", 5), tag("Alps", 2, [1], true), tag("city", 5, [1, 2]), tag("dawn", 2)];

  test.each([
    ["az", ["Alps", "beach", "city", "dawn"]],
    ["za", ["dawn", "city", "beach", "Alps"]],
    ["countDesc", ["beach", "city", "Alps", "dawn"]],
    ["countAsc", ["Alps", "dawn", "beach", "city"]],
  ] as const)("sort %s (equal counts by name)", (sort, want) => {
    expect(names(sortTags(tags, sort))).toEqual(want);
  });

  test.each([
    [{ kind: "all" }, "", ["beach", "Alps", "city", "dawn"]],
    [{ kind: "starred" }, "", ["Alps"]],
    [{ kind: "group", id: 2 }, "", ["city"]],
    [{ kind: "uncategorized" }, "", ["beach", "dawn"]],
    [{ kind: "all" }, "  A ", ["beach", "Alps", "dawn"]],
    [{ kind: "uncategorized" }, "wn", ["dawn"]],
  ] as const)("filter %j with %j", (nav, search, want) => {
    expect(names(filterTags(tags, nav, search))).toEqual(want);
  });

  test("search folds accents and đ on both sides", () => {
    expect(names(filterTags([tag("Đà Lạt"), tag("Huế")], { kind: "all" }, "da lat"))).toEqual(["Đà Lạt"]);
    expect(names(filterTags([tag("Da Lat")], { kind: "all" }, "Đà"))).toEqual(["Da Lat"]);
  });
});

describe("sections", () => {
  test.each([
    ["ẩm thực", "A"],
    ["ặ", "A"],
    ["đêm", "D"],
    ["zoo", "Z"],
    ["9 tháng", "9"],
    ["#travel", "#"],
    ["“quoted”", "#"],
    ["", "#"],
  ])("%j goes under %s", (name, want) => {
    expect(firstLetter(name)).toBe(want);
  });

  test("letters in the order they first occur in the sorted list", () => {
    const sorted = sortTags([tag("apple", 1), tag("Ấn Độ", 9), tag("banana", 5), tag("!x", 3)], "countDesc");
    const s = tagSections(sorted, { kind: "all" }, "alphabet", []);
    expect(s.map((x) => [x.title, names(x.tags)])).toEqual([
      ["A", ["Ấn Độ", "apple"]],
      ["B", ["banana"]],
      ["#", ["!x"]],
    ]);
  });

  test("by groups: group order, a tag in each of its groups, empty left out, uncategorized last", () => {
    const groups = [group(1, "Places"), group(2, "Empty"), group(3, "People")];
    const sorted = sortTags([tag("Hue", 1, [1, 3]), tag("Mai", 1, [3]), tag("misc")], "az");
    const s = tagSections(sorted, { kind: "all" }, "groups", groups);
    expect(s.map((x) => [x.title, names(x.tags)])).toEqual([
      ["Places", ["Hue"]],
      ["People", ["Hue", "Mai"]],
      [null, ["misc"]],
    ]);
  });

  test("grouping by groups applies only in All", () => {
    const s = tagSections([tag("x", 1, [1])], { kind: "starred" }, "groups", [group(1, "G")]);
    expect(s.map((x) => x.title)).toEqual(["X"]);
  });
});

describe("bulk rename", () => {
  const today = new Date(Date.UTC(2026, 0, 5, 23, 30));
  const form = (p: Partial<BulkRenameForm>): BulkRenameForm => ({ find: "", replace: "", format: "", start: 1, ...p });
  const to = (list: string[], p: Partial<BulkRenameForm>) => bulkRename(list, form(p), today).map((r) => r.to);

  test("a regular expression rewrites every number in every name", () => {
    expect(to(["img 12 of 345", "x9"], { find: "/\\d+/", replace: "#$&" })).toEqual(["img #12 of #345", "x#9"]);
  });

  test("flags are kept and the global flag added", () => {
    expect(to(["Aaa"], { find: "/a/i", replace: "b" })).toEqual(["bbb"]);
  });

  test("an invalid expression changes nothing", () => {
    const rows = bulkRename(["a(1)", "b"], form({ find: "/(/", replace: "x" }), today);
    expect(rows).toEqual([
      { from: "a(1)", to: "a(1)", changed: false },
      { from: "b", to: "b", changed: false },
    ]);
  });

  test("literal text is replaced everywhere regardless of case, with $ taken literally", () => {
    expect(to(["Img_img.IMG", "a.b"], { find: "img", replace: "$1" })).toEqual(["$1_$1.$1", "a.b"]);
    expect(to(["a.b", "acb"], { find: ".", replace: "-" })).toEqual(["a-b", "acb"]);
  });

  test("the hint's format with start 9 numbers from 09 and puts today's UTC date", () => {
    expect(to(["one", "two"], { format: "Wedding %NN - $D", start: 9 })).toEqual([
      "Wedding 09 - 2026-01-05",
      "Wedding 10 - 2026-01-05",
    ]);
  });

  test("$O is the name after find and replace; a $D inside it is not expanded", () => {
    expect(to(["cat $D"], { find: "cat", replace: "dog", format: "[$O] %N%NNN" })).toEqual(["[dog $D] 1001"]);
  });

  test("results are trimmed; empty or unchanged results are not sent", () => {
    const rows = bulkRename(["  pad ", "same", "gone"], form({ find: "/^gone$|^\\s+|\\s+$/", replace: "" }), today);
    expect(rows).toEqual([
      { from: "  pad ", to: "pad", changed: true },
      { from: "same", to: "same", changed: false },
      { from: "gone", to: "", changed: false },
    ]);
  });

  test("an empty find keeps the name", () => {
    expect(to(["x"], { replace: "y" })).toEqual(["x"]);
  });
});
