import { beforeEach, expect, test, vi } from "vitest";
import type { ItemQuery } from "../../../src/api/generated/commands";

const filterCounts = vi.fn();
vi.mock("../../../src/api/generated/plain", () => ({ filter_counts: (...a: unknown[]) => filterCounts(...a) as unknown }));

const { queryCountsFetcher } = await import("../../../src/views/main/filter/facetCounts");

const query: ItemQuery = { scope: { type: "all" }, filter: { excludeExts: ["mp3"] } };
const rows = [
  { key: "jpg", count: 3 },
  { key: "MP3", count: 2 },
  { key: "wav", count: 1 },
];

beforeEach(() => {
  filterCounts.mockReset();
  filterCounts.mockResolvedValue(rows);
});

test("the types counts leave out the extensions of hidden kinds", async () => {
  const fetch = queryCountsFetcher(query, ["mp3", "WAV"]);
  expect(await fetch("ext")).toEqual([{ key: "jpg", count: 3 }]);
  expect(filterCounts).toHaveBeenCalledWith({ query, facet: "ext" });
});

test("other facets come back unchanged", async () => {
  const fetch = queryCountsFetcher(query, ["mp3"]);
  expect(await fetch("tag")).toEqual(rows);
});

test("without a query nothing is asked", async () => {
  expect(await queryCountsFetcher(null, [])("tag")).toEqual([]);
  expect(filterCounts).not.toHaveBeenCalled();
});
