import { describe, expect, test } from "vitest";
import {
  TotalSizeMemo,
  canGoBack,
  canGoForward,
  checkReveal,
  currentOf,
  emptyTextKey,
  formatCount,
  initialHistory,
  inspectorTotalCount,
  locationKey,
  newRandomSeed,
  pendingReveal,
  pushHistory,
  scopeOf,
  searchDebounceMs,
  stepHistory,
  viewTitle,
  type EmptyTextInputs,
  type Location,
  type TitleSources,
} from "../../../src/views/main/model/location";
import { itemListFromRows } from "../../../src/views/main/model/itemList";
import { rows } from "./rows";

describe("location keys and scopes", () => {
  test.each<[Location, string, unknown]>([
    [{ kind: "all" }, "all", { type: "all" }],
    [{ kind: "folder", id: 3 }, "f:3", { type: "folder", folderId: 3, subPath: null }],
    [{ kind: "folder", id: 3, subPath: "a/b" }, "f:3/a/b", { type: "folder", folderId: 3, subPath: "a/b" }],
    [{ kind: "folder", id: 3, subPath: "" }, "f:3", { type: "folder", folderId: 3, subPath: null }],
    [{ kind: "vfolder", id: 2 }, "v:2", { type: "vFolder", id: 2 }],
    [{ kind: "tag", name: "Sea View" }, "t:sea view", { type: "tag", name: "Sea View" }],
    [{ kind: "smart", id: 4 }, "sf:4", { type: "smartFolder", id: 4 }],
    [{ kind: "system", key: "trash" }, "s:trash", { type: "trash" }],
    [{ kind: "system", key: "uncategorized" }, "s:uncategorized", { type: "uncategorized" }],
    [{ kind: "system", key: "untagged" }, "s:untagged", { type: "untagged" }],
    [{ kind: "system", key: "recent" }, "s:recent", { type: "recentlyUsed" }],
    [{ kind: "system", key: "random" }, "s:random", { type: "random", seed: 77 }],
    [{ kind: "system", key: "allTags" }, "s:allTags", null],
    [{ kind: "system", key: "proofing" }, "s:proofing", null],
  ])("%j → %s", (loc, key, scope) => {
    expect(locationKey(loc)).toBe(key);
    expect(scopeOf(loc, 77)).toEqual(scope);
  });

  test("random seeds stay in 1..1000000", () => {
    expect(newRandomSeed(() => 0)).toBe(1);
    expect(newRandomSeed(() => 0.9999999999)).toBe(1_000_000);
    expect(newRandomSeed(() => 0.5)).toBe(500_001);
  });
});

describe("history", () => {
  const folder = (id: number): Location => ({ kind: "folder", id });

  test("the same place again adds nothing", () => {
    const h = pushHistory(initialHistory(), folder(1));
    expect(pushHistory(h, { kind: "folder", id: 1, subPath: null })).toBe(h);
  });

  test("after 60 moves the last 50 remain and going back stops at the oldest", () => {
    let h = initialHistory();
    for (let i = 1; i <= 60; i++) h = pushHistory(h, folder(i));
    expect(h.stack).toHaveLength(50);
    expect(h.pos).toBe(49);
    h = stepHistory(h, -100);
    expect(currentOf(h)).toEqual(folder(11));
    expect(canGoBack(h)).toBe(false);
    expect(stepHistory(h, -1)).toBe(h);
  });

  test("back then somewhere new drops the forward entries", () => {
    let h = initialHistory();
    for (const i of [1, 2, 3]) h = pushHistory(h, folder(i));
    h = stepHistory(stepHistory(h, -1), -1);
    expect(currentOf(h)).toEqual(folder(1));
    expect(canGoForward(h)).toBe(true);
    h = pushHistory(h, folder(9));
    expect(h.stack.map(locationKey)).toEqual(["all", "f:1", "f:9"]);
    expect(canGoForward(h)).toBe(false);
  });
});

describe("title", () => {
  const src: TitleSources = {
    folders: [
      { id: 1, name: "Holiday", kind: "local" },
      { id: 2, name: "whatever", kind: "bookmarks" },
    ],
    vfolders: [{ id: 5, name: "Best" }],
    smartFolders: [{ id: 6, name: "Five stars" }],
    systemLabel: (k) => `label:${k}`,
    t: (k, p) => (k === "app.searchResults" ? `Search results (${String(p?.n)})` : `<${k}>`),
  };
  test.each<[Location, string, string]>([
    [{ kind: "all" }, "", "<sys.all>"],
    [{ kind: "folder", id: 1 }, "", "Holiday"],
    [{ kind: "folder", id: 1, subPath: "2024/June" }, "", "June"],
    [{ kind: "folder", id: 2 }, "", "<bm.folder>"],
    [{ kind: "vfolder", id: 5 }, "", "Best"],
    [{ kind: "smart", id: 6 }, "", "Five stars"],
    [{ kind: "tag", name: "Sea" }, "", "Sea"],
    [{ kind: "system", key: "trash" }, "", "label:trash"],
    [{ kind: "vfolder", id: 5 }, " cat ", "Best  ›  Search results (1,234)"],
    [{ kind: "system", key: "proofing" }, "cat", "label:proofing"],
  ])("%j with search %j", (loc, search, title) => {
    expect(viewTitle(loc, src, search, 1234)).toBe(title);
  });
});

describe("empty text of the grid", () => {
  const base: EmptyTextInputs = {
    loading: false,
    search: "",
    location: { kind: "folder", id: 1 },
    scanning: [],
    filterActive: false,
    folderCount: 1,
    vfolderCount: 0,
  };
  test.each<[Partial<EmptyTextInputs>, string | null]>([
    [{ loading: true, search: "x" }, null],
    [{ search: "x", location: { kind: "system", key: "trash" } }, "app.nothingFound"],
    [{ location: { kind: "system", key: "trash" }, scanning: [1] }, "app.trashIsEmpty"],
    [{ scanning: [1], filterActive: true }, "app.scanning"],
    [{ scanning: [2], filterActive: true }, "app.noPhotosMatchTheFilter"],
    [{ location: { kind: "all" }, scanning: new Set([2]) }, "app.scanning"],
    [{ folderCount: 0 }, "app.noPhotosYetClickAt"],
    [{ folderCount: 0, vfolderCount: 1, location: { kind: "vfolder", id: 1 } }, "app.collectionEmpty"],
    [{}, "app.thisFolderIsEmpty"],
  ])("%j → %s", (over, key) => {
    expect(emptyTextKey({ ...base, ...over })).toBe(key);
  });
});

test.each([0, 7, 999, 1000, 12345, 1234567, 100000, -1, -1000, -987654321, Number.MAX_SAFE_INTEGER, 1234.5, 0.25, 1e21])(
  "a count reads as the en-US number format writes it: %d",
  (n) => {
    expect(formatCount(n)).toBe(new Intl.NumberFormat("en-US").format(n));
  },
);

test("small numbers and rules", () => {
  expect(formatCount(1234567)).toBe("1,234,567");
  expect([searchDebounceMs(199), searchDebounceMs(200)]).toEqual([50, 200]);
  expect(inspectorTotalCount(500, 20, true)).toBe(20);
  expect(inspectorTotalCount(100, 103, false)).toBe(103);
  expect(inspectorTotalCount(500, 20, false)).toBe(500);
  const memo = new TotalSizeMemo();
  expect(memo.value(false, () => 10)).toBe(10);
  expect(memo.value(true, () => 3)).toBe(10);
  expect(memo.value(false, () => 30)).toBe(30);
});

describe("pending reveal", () => {
  const list = itemListFromRows(rows(1, 10));
  const r = pendingReveal([7, 3, 99], 1000);
  test.each<[string, { indexOf(id: number): number }, boolean, number, unknown]>([
    ["waits while some are missing and the load runs", list, false, 2000, { done: false }],
    ["ends when the load finished with some present", list, true, 2000, { done: true, present: [3, 7], first: 3, firstIndex: 2 }],
    ["ends when the time is up, even with none", itemListFromRows([]), false, 16000, { done: true, present: [], first: null, firstIndex: -1 }],
    ["keeps waiting after the load when none is there yet", itemListFromRows([]), true, 2000, { done: false }],
  ])("%s", (_n, l, finished, now, step) => {
    expect(checkReveal(r, l, finished, now)).toEqual(step);
  });
  test("ends as soon as every id is present", () => {
    expect(checkReveal(pendingReveal([2, 1], 0), list, false, 1)).toEqual({ done: true, present: [1, 2], first: 1, firstIndex: 0 });
  });
});
