import { describe, expect, test } from "vitest";
import type { VFolderRow } from "../../../src/api/generated/commands";
import {
  dayBound,
  dayText,
  folderTree,
  foldMatches,
  menuRows,
  parseRangeEnd,
  presetRange,
  showRangeEnd,
  shownTypeList,
  textChoice,
  textCondition,
  toggleKey,
  toggleType,
  type RowOptions,
} from "../../../src/views/main/filter/barLogic";

const counts = (o: Record<string, number>) => new Map(Object.entries(o));

describe("audio and font pseudo-types", () => {
  test("ticking Audio adds the counted audio kinds; a new kind unticks it; unticking removes all five", () => {
    let c = counts({ jpg: 4, mp3: 2, wav: 1 });
    let lists = toggleType({ inc: [], exc: [] }, c, "@audio", false);
    expect(lists).toEqual({ inc: ["mp3", "wav"], exc: [] });
    expect(shownTypeList(lists.inc, c)).toContain("@audio");

    c = counts({ jpg: 4, mp3: 2, wav: 1, aac: 3 });
    expect(shownTypeList(lists.inc, c)).not.toContain("@audio");
    lists = toggleKey(lists, "aac", false);
    expect(shownTypeList(lists.inc, c)).toContain("@audio");

    lists = toggleType({ inc: [...lists.inc, "jpg", "m4a"], exc: [] }, c, "@audio", false);
    expect(lists).toEqual({ inc: ["jpg"], exc: [] });
  });

  test("a pseudo-type is never stored and excluding it moves its kinds to the other list", () => {
    const c = counts({ ttf: 1, otf: 2, png: 1 });
    const inc = toggleType({ inc: [], exc: [] }, c, "@font", false);
    expect(inc).toEqual({ inc: ["ttf", "otf"], exc: [] });
    const exc = toggleType(inc, c, "@font", true);
    expect(exc).toEqual({ inc: [], exc: ["ttf", "otf"] });
  });

  test("a plain row click keeps a ticked pseudo-type's kinds", () => {
    const c = counts({ mp3: 1, jpg: 1 });
    expect(toggleType({ inc: ["mp3"], exc: [] }, c, "jpg", false)).toEqual({ inc: ["mp3", "jpg"], exc: [] });
  });
});

describe("include and exclude", () => {
  test.each([
    ["click includes", { inc: [], exc: ["a"] }, false, { inc: ["a"], exc: [] }],
    ["click again un-includes", { inc: ["a"], exc: [] }, false, { inc: [], exc: [] }],
    ["right-click excludes", { inc: ["a"], exc: [] }, true, { inc: [], exc: ["a"] }],
    ["right-click again un-excludes", { inc: [], exc: ["a"] }, true, { inc: [], exc: [] }],
  ])("%s", (_n, lists, exclude, want) => {
    expect(toggleKey(lists, "a", exclude)).toEqual(want);
  });
});

const vf = (id: number, parentId: number | null, sortOrder: number, name = `f${id}`): VFolderRow => ({
  id,
  parentId,
  name,
  sortOrder,
  itemCount: 0,
  description: "",
  quickAccess: false,
  autoTags: [],
  showSubfolderContent: false,
});

function rows(o: Partial<RowOptions> & Pick<RowOptions, "facet">) {
  return menuRows({ counts: undefined, inc: [], exc: [], vfolders: [], cameras: [], search: "", label: (_f, k) => `<${k}>`, ...o });
}

describe("menu rows", () => {
  test("tags: counted and chosen keys, by count then text; chosen keys without a count show 0", () => {
    const r = rows({ facet: "tags", counts: counts({ b: 2, a: 2, c: 5 }), exc: ["z"] });
    expect(r.map((x) => [x.key, x.count])).toEqual([
      ["c", 5],
      ["a", 2],
      ["b", 2],
      ["z", 0],
    ]);
  });

  test("ratings come in fixed order and hide uncounted, unchosen rows", () => {
    const r = rows({ facet: "rating", counts: counts({ "0": 3, "5": 1 }), inc: ["2"] });
    expect(r.map((x) => x.key)).toEqual(["5", "2", "0"]);
  });

  test("types show upper case with the pseudo rows first, font before audio", () => {
    const r = rows({ facet: "types", counts: counts({ jpg: 9, mp3: 2, wav: 1, ttf: 1 }) });
    expect(r.map((x) => [x.key, x.text, x.count])).toEqual([
      ["@font", "<@font>", 1],
      ["@audio", "<@audio>", 3],
      ["jpg", "JPG", 9],
      ["mp3", "MP3", 2],
      ["ttf", "TTF", 1],
      ["wav", "WAV", 1],
    ]);
  });

  test("the search folds accents and case", () => {
    const r = rows({ facet: "tags", counts: counts({ "Đà Lạt": 1, Hue: 1 }), search: " da lat " });
    expect(r.map((x) => x.key)).toEqual(["Đà Lạt"]);
    expect(foldMatches("Ảnh Đẹp", "anh dep")).toBe(true);
  });

  test("folders: the tree depth first; once counts arrive only counted or chosen folders stay", () => {
    const folders = [vf(3, null, 1), vf(1, null, 0), vf(2, 1, 0), vf(4, 1, 0), vf(5, 99, 2)];
    expect(folderTree(folders).map((x) => [x.row.id, x.depth])).toEqual([
      [1, 0],
      [2, 1],
      [4, 1],
      [3, 0],
      [5, 0],
    ]);
    expect(rows({ facet: "folder", vfolders: folders }).length).toBe(5);
    const r = rows({ facet: "folder", vfolders: folders, counts: counts({ "2": 4 }), inc: ["3"] });
    expect(r.map((x) => [x.key, x.depth])).toEqual([
      ["2", 1],
      ["3", 0],
    ]);
  });

  test("a parent cycle does not lose folders", () => {
    expect(folderTree([vf(1, 2, 0), vf(2, 1, 0)]).map((x) => x.row.id).sort()).toEqual([1, 2]);
  });

  test("camera names are offered before counts arrive", () => {
    expect(rows({ facet: "camera", cameras: ["X100"] }).map((x) => x.key)).toEqual(["X100"]);
    expect(rows({ facet: "camera", cameras: ["X100"], counts: counts({ D850: 1 }) }).map((x) => x.key)).toEqual(["D850"]);
  });
});

describe("range ends", () => {
  test.each([
    ["1.5", 1048576, 1572864],
    ["", 1024, null],
    ["abc", 1, null],
    ["-5", 1, 0],
    ["2.4", 1, 2],
    [" 3 ", 60000, 180000],
  ])("%j with factor %d stores %j", (text, factor, want) => {
    expect(parseRangeEnd(text, factor)).toBe(want);
  });

  test("a stored end shows divided by its unit, two decimals at most", () => {
    expect(showRangeEnd(1572864, 1048576)).toBe("1.5");
    expect(showRangeEnd(1000, 1024)).toBe("0.98");
    expect(showRangeEnd(null, 1)).toBe("");
  });
});

describe("dates", () => {
  const now = new Date(2026, 5, 15, 13, 45);
  const m = new Date(2026, 5, 15).getTime();
  const day = 86400000;

  test.each([
    ["today", { min: m, max: null }],
    ["yesterday", { min: m - day, max: m - 1 }],
    ["last7", { min: m - 6 * day, max: null }],
    ["last30", { min: m - 29 * day, max: null }],
    ["last90", { min: m - 89 * day, max: null }],
    ["last365", { min: m - 364 * day, max: null }],
  ] as const)("%s", (p, want) => {
    expect(presetRange(p, now)).toEqual(want);
  });

  test("custom days: start at local midnight, end a millisecond before the next", () => {
    expect(dayBound("2026-03-01", false)).toBe(new Date(2026, 2, 1).getTime());
    expect(dayBound("2026-03-01", true)).toBe(new Date(2026, 2, 2).getTime() - 1);
    expect(dayText(dayBound("2026-03-01", true))).toBe("2026-03-01");
    for (const bad of ["", "2026-02-30", "2026-3-1", "yesterday"]) expect(dayBound(bad, false)).toBeNull();
  });
});

describe("text conditions", () => {
  test.each([
    [{ yes: false, no: false, text: "" }, null],
    [{ yes: true, no: false, text: "" }, { op: "isNotEmpty", value: "" }],
    [{ yes: false, no: true, text: "  " }, { op: "isEmpty", value: "" }],
    [{ yes: true, no: false, text: " red " }, { op: "contains", value: "red" }],
    [{ yes: false, no: true, text: "red" }, { op: "notContains", value: "red" }],
  ])("%j gives %j", (choice, cond) => {
    expect(textCondition(choice)).toEqual(cond);
  });

  test.each([
    [{ op: "isNotEmpty", value: "" }, { yes: true, no: false, text: "" }],
    [{ op: "isEmpty", value: "" }, { yes: false, no: true, text: "" }],
    [{ op: "contains", value: "x" }, { yes: false, no: false, text: "x" }],
    [{ op: "notContains", value: "x" }, { yes: false, no: true, text: "x" }],
  ] as const)("%j reads back as %j", (cond, choice) => {
    expect(textChoice(cond)).toEqual(choice);
  });
});
