import { describe, expect, test } from "vitest";
import {
  Generation,
  chooseKeepers,
  clampSimilarity,
  keeperOf,
  loadDetails,
  progressPercent,
  restrictGroups,
  trashPlan,
  type DupItem,
  type DupMethod,
} from "../../../src/views/main/duplicates/dupModel";

const item = (id: number, over: Partial<DupItem> = {}): DupItem => ({
  id,
  name: `f${id}`,
  path: `/p/f${id}`,
  size: 100,
  width: 100,
  height: 100,
  ext: "jpg",
  addedAtMs: 1000,
  mtimeMs: 1,
  ...over,
});

const mapOf = (items: DupItem[]) => new Map(items.map((i) => [i.id, i]));

describe("keeper of a group", () => {
  const cases: { name: string; method: DupMethod; items: DupItem[]; keep: number }[] = [
    {
      name: "same: the one added first",
      method: "same",
      items: [item(1, { addedAtMs: 3000 }), item(2, { addedAtMs: 1000 }), item(3, { addedAtMs: 2000 })],
      keep: 2,
    },
    { name: "same: equal times give the lowest id", method: "same", items: [item(9), item(4), item(7)], keep: 4 },
    { name: "same: an unknown time counts as 0", method: "same", items: [item(5, { addedAtMs: 10 }), item(6, { addedAtMs: null })], keep: 6 },
    {
      name: "similar: PNG beats JPEG at equal pixels",
      method: "similar",
      items: [item(1, { width: 6000, height: 4000, ext: "jpg", size: 9000 }), item(2, { width: 6000, height: 4000, ext: "png", size: 10 })],
      keep: 2,
    },
    {
      name: "similar: more pixels win regardless of format",
      method: "similar",
      items: [item(1, { width: 6000, height: 4000, ext: "png" }), item(2, { width: 6001, height: 4000, ext: "avif" })],
      keep: 2,
    },
    {
      name: "similar: an unlisted format comes after avif",
      method: "similar",
      items: [item(1, { ext: "heic" }), item(2, { ext: "avif" })],
      keep: 2,
    },
    {
      name: "similar: then the larger file",
      method: "similar",
      items: [item(1, { size: 10 }), item(2, { size: 20 })],
      keep: 2,
    },
    { name: "similar: then the lowest id", method: "similar", items: [item(8), item(3)], keep: 3 },
    {
      name: "similar: unknown sizes count as 0 pixels",
      method: "similar",
      items: [item(1, { width: null, height: null, ext: "png" }), item(2, { width: 10, height: 10, ext: "bmp" })],
      keep: 2,
    },
  ];
  test.each(cases)("$name", ({ method, items, keep }) => {
    expect(keeperOf(method, items.map((i) => i.id), mapOf(items))).toBe(keep);
  });

  test("an item without details is judged as all zeros", () => {
    expect(keeperOf("similar", [1, 2], mapOf([item(2, { width: 1, height: 1 })]))).toBe(2);
  });
});

test("three identical files keep the first added; the other two are counted for the merge", () => {
  const items = [item(1, { addedAtMs: 50, size: 10 }), item(2, { addedAtMs: 20, size: 30 }), item(3, { addedAtMs: 90, size: 60 })];
  const groups = [{ hash: "h", itemIds: [1, 2, 3] }];
  const kept = chooseKeepers("same", groups, mapOf(items));
  expect(kept.get("h")).toBe(2);
  expect(trashPlan(groups, kept, mapOf(items))).toEqual({ ids: [1, 3], bytes: 70 });
});

test("removing a group lowers the count and the size", () => {
  const items = mapOf([item(1), item(2), item(3), item(4)]);
  const groups = [
    { hash: "a", itemIds: [1, 2] },
    { hash: "b", itemIds: [3, 4] },
  ];
  const kept = chooseKeepers("same", groups, items);
  expect(trashPlan(groups, kept, items)).toEqual({ ids: [2, 4], bytes: 200 });
  expect(trashPlan(groups.slice(1), kept, items)).toEqual({ ids: [4], bytes: 100 });
});

describe("restriction", () => {
  const groups = [
    { hash: "a", itemIds: [1, 2, 3] },
    { hash: "b", itemIds: [4, 9] },
    { hash: "c", itemIds: [10, 11] },
    { hash: "d", itemIds: [5] },
  ];
  test("keeps only groups with at least two of the restricted items", () => {
    expect(restrictGroups(groups, [1, 2, 4, 5, 10])).toEqual([{ hash: "a", itemIds: [1, 2] }]);
  });
  test("none: every group of two or more", () => {
    expect(restrictGroups(groups, null).map((g) => g.hash)).toEqual(["a", "b", "c"]);
  });
});

test.each([
  [0.5, 0.8],
  [0.81, 0.82],
  [0.9, 0.9],
  [1.3, 1],
  [Number.NaN, 0.8],
])("similarity %s snaps to %s", (v, want) => {
  expect(clampSimilarity(v)).toBe(want);
});

test.each([
  [0, 0, 0],
  [1, 3, 33],
  [299, 300, 99],
  [5, 4, 100],
])("progress %s of %s is %s %%", (done, total, pct) => {
  expect(progressPercent(done, total)).toBe(pct);
});

test("details are read in batches, keeping the known ones and skipping failures", async () => {
  const asked: number[] = [];
  let inFlight = 0;
  let most = 0;
  const read = async (id: number) => {
    asked.push(id);
    inFlight++;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, 0));
    inFlight--;
    if (id === 3) throw new Error("gone");
    return item(id);
  };
  const known = mapOf([item(1, { name: "known" })]);
  const got = await loadDetails([1, 2, 3, 4, 5], known, read, 2);
  expect(asked).toEqual([2, 3, 4, 5]);
  expect(most).toBe(2);
  expect(got.get(1)?.name).toBe("known");
  expect([...got.keys()].sort()).toEqual([1, 2, 4, 5]);
});

test("only the latest generation is current", () => {
  const g = new Generation();
  const first = g.next();
  const second = g.next();
  expect(g.isCurrent(first)).toBe(false);
  expect(g.isCurrent(second)).toBe(true);
});
