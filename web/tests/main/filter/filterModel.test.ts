import { describe, expect, test } from "vitest";
import type { ItemFilter } from "../../../src/api/generated/commands";
import {
  activeFacets,
  activeFilterCount,
  applyAiFilter,
  buildItemFilter,
  clearFacet,
  emptyFilterState,
  FACETS,
  filterStateFrom,
  newColorCond,
  parseHexColor,
  colorHex,
  patchFilter,
  type FilterPatch,
  type FilterState,
} from "../../../src/views/main/model/filterModel";

const withPatch = (p: FilterPatch): FilterState => patchFilter(emptyFilterState(), p);

// The lists the query always carries, empty for the empty state.
const BASE: ItemFilter = {
  search: null,
  ratings: [],
  labels: [],
  tags: [],
  exts: [],
  shapes: [],
  excludeTags: [],
  excludeExts: [],
  excludeRatings: [],
  excludeShapes: [],
  colors: [],
  vfolders: [],
  excludeVfolders: [],
  cameras: [],
  excludeCameras: [],
  lenses: [],
  excludeLenses: [],
};

describe("query filter", () => {
  test.each<[string, FilterPatch, string, string[] | null, Partial<ItemFilter>]>([
    ["empty state: no conditions", {}, "", null, {}],
    ["search text alone", {}, "beach", null, { search: "beach" }],
    ["search with narrowed fields", {}, "beach", ["name", "tags"], { search: "beach", searchFields: ["name", "tags"] }],
    ["fields without search text send neither", {}, "", ["name"], {}],
    ["tags with the any-of rule", { tagInc: ["sea"] }, "", null, { tags: ["sea"], tagsAny: true }],
    ["the any/all rule without tags is not sent", { tagsAny: false, tagExc: ["night"] }, "", null, { excludeTags: ["night"] }],
    [
      "tags include and exclude, all-of rule",
      { tagInc: ["sea", "sun"], tagExc: ["night"], tagsAny: false },
      "",
      null,
      { tags: ["sea", "sun"], excludeTags: ["night"], tagsAny: false },
    ],
    ["ratings", { ratingInc: [0, 5], ratingExc: [3] }, "", null, { ratings: [0, 5], excludeRatings: [3] }],
    ["types", { extInc: ["jpg"], extExc: ["png"] }, "", null, { exts: ["jpg"], excludeExts: ["png"] }],
    ["shapes", { shapeInc: ["square"], shapeExc: ["portrait"] }, "", null, { shapes: ["square"], excludeShapes: ["portrait"] }],
    ["virtual folders", { vfInc: [3], vfExc: [4, 5] }, "", null, { vfolders: [3], excludeVfolders: [4, 5] }],
    [
      "cameras and lenses",
      { camInc: ["X100"], camExc: ["D850"], lensInc: ["50mm"], lensExc: ["85mm"] },
      "",
      null,
      { cameras: ["X100"], excludeCameras: ["D850"], lenses: ["50mm"], excludeLenses: ["85mm"] },
    ],
    [
      "colours",
      { colors: [{ rgb: [255, 0, 0], tolerance: 30, minRatio: 0.05 }] },
      "",
      null,
      { colors: [{ rgb: [255, 0, 0], tolerance: 30, minRatio: 0.05 }] },
    ],
    [
      "ranges under the query's own names; open ranges left out",
      {
        width: { min: 100, max: null },
        height: { min: null, max: 2000 },
        duration: { min: 1000, max: 60000 },
        focal: { min: 24, max: 70 },
        size: { min: null, max: null },
        iso: { min: 100, max: 800 },
        dateAdded: { min: 1, max: 2 },
        dateModified: { min: null, max: 9 },
      },
      "",
      null,
      {
        width: { min: 100, max: null },
        height: { min: null, max: 2000 },
        durationMs: { min: 1000, max: 60000 },
        focalMm: { min: 24, max: 70 },
        iso: { min: 100, max: 800 },
        dateAdded: { min: 1, max: 2 },
        dateModified: { min: null, max: 9 },
      },
    ],
    [
      "text conditions",
      { note: { op: "contains", value: "red" }, url: { op: "isEmpty", value: "" }, comment: { op: "isNotEmpty", value: "" } },
      "",
      null,
      { note: { op: "contains", value: "red" }, url: { op: "isEmpty", value: "" }, comment: { op: "isNotEmpty", value: "" } },
    ],
    ["client marks", { clientMarks: ["regions"] }, "", null, { clientMarks: ["regions"] }],
  ])("%s", (_name, patch, search, fields, extra) => {
    expect(buildItemFilter(withPatch(patch), search, fields)).toEqual({ ...BASE, ...extra });
  });

  test("the query does not share arrays with the state", () => {
    const s = withPatch({ tagInc: ["a"] });
    const f = buildItemFilter(s, "", null);
    f.tags!.push("b");
    expect(s.tagInc).toEqual(["a"]);
  });
});

describe("active facets and condition count", () => {
  test("the empty state has no active facet and counts 0", () => {
    expect(activeFacets(emptyFilterState()).size).toBe(0);
    expect(activeFilterCount(emptyFilterState())).toBe(0);
  });

  test.each<[string, FilterPatch, number, string[]]>([
    ["only a minimum width", { width: { min: 10, max: null } }, 1, ["dimensions"]],
    ["a minimum width and a maximum height", { width: { min: 10, max: null }, height: { min: null, max: 20 } }, 2, ["dimensions"]],
    ["every list entry counts", { tagInc: ["a", "b"], tagExc: ["c"], ratingInc: [5] }, 4, ["tags", "rating"]],
    ["a text condition counts once", { note: { op: "isEmpty", value: "" } }, 1, ["note"]],
    ["a range with both ends counts once", { size: { min: 1, max: 2 } }, 1, ["size"]],
    ["colours and client marks", { colors: [{ rgb: [0, 0, 0] }], clientMarks: ["regions", "notes"] }, 3, ["color", "client"]],
    ["AI verdict keys", { aiInc: ["keep"], aiExc: ["r:blurry"] }, 2, ["ai"]],
    ["the any/all rule alone is no condition", { tagsAny: false }, 0, []],
  ])("%s", (_name, patch, count, facets) => {
    const s = withPatch(patch);
    expect(activeFilterCount(s)).toBe(count);
    expect([...activeFacets(s)].sort()).toEqual([...facets].sort());
  });

  test("clearing a facet resets exactly its fields", () => {
    const full = withPatch({
      width: { min: 1, max: 2 },
      height: { min: 3, max: null },
      tagInc: ["a"],
      note: { op: "contains", value: "x" },
    });
    const cleared = patchFilter(full, clearFacet("dimensions"));
    expect(cleared.width).toEqual({ min: null, max: null });
    expect(cleared.height).toEqual({ min: null, max: null });
    expect(cleared.tagInc).toEqual(["a"]);
    expect(cleared.note).toEqual({ op: "contains", value: "x" });
    for (const f of FACETS) expect(activeFacets(patchFilter(full, clearFacet(f))).has(f)).toBe(false);
  });
});

describe("stored states", () => {
  test("a state saved before a field existed gives that field its default", () => {
    const s = filterStateFrom({ tagInc: ["a"], ratingInc: [5] });
    expect(s).toEqual(withPatch({ tagInc: ["a"], ratingInc: [5] }));
  });

  test("damaged values fall back to their defaults", () => {
    const s = filterStateFrom({
      tagInc: "a",
      ratingInc: [7, 2, "3"],
      shapeInc: ["square", "round"],
      width: { min: "x", max: 5 },
      note: { op: "sounds", value: "x" },
      colors: [{ rgb: [1, 2] }, { rgb: [1, 2, 3] }],
      tagsAny: "no",
      aiInc: ["keep", "r:sleepy", 3],
    });
    expect(s.aiInc).toEqual(["keep"]);
    expect(s.tagInc).toEqual([]);
    expect(s.ratingInc).toEqual([2]);
    expect(s.shapeInc).toEqual(["square"]);
    expect(s.width).toEqual({ min: null, max: 5 });
    expect(s.note).toBeNull();
    expect(s.colors).toEqual([{ rgb: [1, 2, 3], tolerance: 20, minRatio: 0.05 }]);
    expect(s.tagsAny).toBe(true);
    expect(filterStateFrom(null)).toEqual(emptyFilterState());
  });
});

describe("colours", () => {
  test.each([
    ["#ff8800", [255, 136, 0]],
    ["FF8800", [255, 136, 0]],
    [" #0a0B0c ", [10, 11, 12]],
    ["#fff", null],
    ["ff88001", null],
    ["gg0000", null],
  ])("%s reads as %j", (text, rgb) => {
    expect(parseHexColor(text)).toEqual(rgb);
  });

  test("written as # and six lower-case digits", () => {
    expect(colorHex([10, 255, 0])).toBe("#0aff00");
  });

  test("a new colour takes the first condition's tolerance, else 20", () => {
    expect(newColorCond([], [1, 2, 3])).toEqual({ rgb: [1, 2, 3], tolerance: 20, minRatio: 0.05 });
    expect(newColorCond([{ rgb: [0, 0, 0], tolerance: 55 }], [1, 2, 3]).tolerance).toBe(55);
  });
});

describe("AI verdict filter", () => {
  const index = new Map([
    [1, { verdict: "keep", reasons: [] }],
    [2, { verdict: "maybe", reasons: ["blurry"] }],
    [3, { verdict: "reject", reasons: ["exactDuplicate"] }],
    [4, { verdict: "reject", reasons: ["eyesClosed", "duplicate"] }],
  ]);
  const base = buildItemFilter(emptyFilterState(), "", null);
  const ai = (aiInc: string[], aiExc: string[], idx: typeof index | null = index) =>
    applyAiFilter(base, withPatch({ aiInc, aiExc }), idx);

  test("no AI keys leave the filter unchanged", () => {
    expect(ai([], [])).toBe(base);
  });

  test("AI keys before the index loads match nothing", () => {
    expect(ai(["keep"], [], null).onlyIds).toEqual([]);
  });

  test.each<[string, string[], string[], Partial<ItemFilter>]>([
    ["keep and none: measured non-keep hidden, unmeasured shown", ["keep", "none"], [], { onlyIds: null, notIds: [2, 3, 4] }],
    ["none excluded alone: only measured items", [], ["none"], { onlyIds: [1, 2, 3, 4], notIds: [] }],
    ["duplicate also matches exactDuplicate", ["r:duplicate"], [], { onlyIds: [3, 4], notIds: [] }],
    ["excluding a verdict keeps unmeasured items", [], ["reject"], { onlyIds: null, notIds: [3, 4] }],
    ["include reject, exclude eyes closed", ["reject"], ["r:eyesClosed"], { onlyIds: [3], notIds: [] }],
  ])("%s", (_n, inc, exc, want) => {
    expect(ai(inc, exc)).toEqual({ ...base, ...want });
  });
});
