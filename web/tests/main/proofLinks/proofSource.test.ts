import { describe, expect, test } from "vitest";
import { proofSourceOf } from "../../../src/views/main/controller/itemMenu";
import { emptyFilterState } from "../../../src/views/main/model/filterModel";

type C = Parameters<typeof proofSourceOf>[0];
const c = (patch: { kind?: string; total?: number; search?: string; rated?: boolean } = {}): C =>
  ({
    location: patch.kind === "all" ? { kind: "all" } : { kind: "folder", id: 1 },
    locKey: patch.kind === "all" ? "all" : "f:1",
    list: { total: patch.total ?? 3 },
    browse: { search: patch.search ?? "", filter: patch.rated ? { ...emptyFilterState(), ratingInc: [5] } : emptyFilterState() },
  }) as unknown as C;

describe("the source of a link made from the item menu", () => {
  test.each<[string, C, number, { key: string | null; at: string | null }]>([
    ["the whole folder", c(), 3, { key: "f:1", at: "f:1" }],
    ["part of the folder", c(), 2, { key: null, at: "f:1" }],
    ["a search is active", c({ search: "x" }), 3, { key: null, at: "f:1" }],
    ["a filter is set", c({ rated: true }), 3, { key: null, at: "f:1" }],
    ["not a folder", c({ kind: "all" }), 3, { key: null, at: null }],
  ])("%s", (_n, ctl, count, want) => {
    expect(proofSourceOf(ctl, count, "Show")).toEqual({ ...want, name: "Show" });
  });
});
