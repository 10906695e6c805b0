import { describe, expect, test } from "vitest";
import { emptyFilterState } from "../../../src/views/main/model/filterModel";
import { locationKey, type Location } from "../../../src/views/main/model/location";
import { buildItemQuery, hiddenExts, type QueryInputs } from "../../../src/views/main/controller/query";
import { browseReducer, initialBrowseState, locationOf, type BrowseAction, type BrowseState } from "../../../src/views/main/controller/state";

const folder = (id: number): Location => ({ kind: "folder", id });
const run = (s: BrowseState, ...actions: BrowseAction[]) => actions.reduce(browseReducer, s);

/** A state with a search, a filter, a selection and the viewer open. */
function busy(s: BrowseState): BrowseState {
  return run(
    s,
    { type: "searchInput", text: " cat " },
    { type: "commitSearch" },
    { type: "filter", patch: { ratingInc: [5] } },
    { type: "select", ids: [1, 2], anchor: 1, focus: 2 },
    { type: "openViewer", id: 2 },
  );
}

describe("navigation", () => {
  test("going to the current place again keeps the history but still resets", () => {
    const s0 = run(initialBrowseState(), { type: "navigate", to: folder(3) });
    const s1 = busy(s0);
    expect(s1.search).toBe("cat");
    const s2 = run(s1, { type: "navigate", to: folder(3) });
    expect(s2.history).toBe(s0.history);
    expect(s2).toMatchObject({ searchInput: "", search: "", viewerId: null, quickId: null, anchor: null, focus: null });
    expect(s2.selection.size).toBe(0);
    expect(s2.filter).toEqual(emptyFilterState());
  });

  test("with the filter lock on, another folder keeps the search and the filter", () => {
    const s = run(busy(initialBrowseState()), { type: "filterLock" }, { type: "navigate", to: folder(4) });
    expect(s.search).toBe("cat");
    expect(s.filter.ratingInc).toEqual([5]);
    expect(s.selection.size).toBe(0);
    expect(s.viewerId).toBeNull();
  });

  test("after 60 moves the history holds the last 50 and going back stops at the oldest", () => {
    let s = initialBrowseState();
    for (let i = 1; i <= 60; i++) s = browseReducer(s, { type: "navigate", to: folder(i) });
    expect(s.history.stack).toHaveLength(50);
    expect(locationKey(locationOf(s))).toBe("f:60");
    for (let i = 0; i < 70; i++) s = browseReducer(s, { type: "historyStep", step: -1 });
    expect(locationKey(locationOf(s))).toBe("f:11");
    s = browseReducer(s, { type: "historyStep", step: 1 });
    expect(locationKey(locationOf(s))).toBe("f:12");
  });

  test("back, then a new place drops the forward entries", () => {
    const s = run(
      initialBrowseState(),
      { type: "navigate", to: folder(1) },
      { type: "navigate", to: folder(2) },
      { type: "historyStep", step: -1 },
      { type: "historyStep", step: -1 },
      { type: "navigate", to: folder(9) },
    );
    expect(s.history.stack.map(locationKey)).toEqual(["all", "f:9"]);
    expect(s.history.pos).toBe(1);
    const fwd = browseReducer(s, { type: "historyStep", step: 1 });
    expect(fwd.history.pos).toBe(1);
  });

  test("a step resets like a navigation", () => {
    const s = run(initialBrowseState(), { type: "navigate", to: folder(1) });
    const back = browseReducer(busy(s), { type: "historyStep", step: -1 });
    expect(back.search).toBe("");
    expect(back.viewerId).toBeNull();
  });

  test("every visit of Random takes the drawn seed; other places keep it", () => {
    const random: Location = { kind: "system", key: "random" };
    let s = run(initialBrowseState(), { type: "navigate", to: random, seed: 17 });
    expect(s.seed).toBe(17);
    s = run(s, { type: "navigate", to: folder(1), seed: 99 });
    expect(s.seed).toBe(17);
    s = run(s, { type: "navigate", to: random, seed: 4242 });
    expect(s.seed).toBe(4242);
  });

  test("a library switch leaves one entry, all", () => {
    const s = run(busy(run(initialBrowseState(), { type: "navigate", to: folder(1) })), { type: "librarySwitched" });
    expect(s.history.stack.map(locationKey)).toEqual(["all"]);
    expect(s.search).toBe("");
    expect(s.viewerId).toBeNull();
  });
});

describe("viewer and selection", () => {
  test("opening the viewer closes quick look and selects the item alone", () => {
    const s = run(
      initialBrowseState(),
      { type: "select", ids: [1, 2, 3], anchor: 1, focus: 3 },
      { type: "openQuick", id: 3 },
      { type: "openViewer", id: 2 },
    );
    expect(s).toMatchObject({ quickId: null, viewerId: 2, anchor: 2, focus: 2 });
    expect([...s.selection]).toEqual([2]);
  });

  test("moving in the open view follows with it", () => {
    const v = run(initialBrowseState(), { type: "openViewer", id: 1 }, { type: "show", id: 5 });
    expect(v).toMatchObject({ viewerId: 5, focus: 5, anchor: 5 });
    const q = run(initialBrowseState(), { type: "openQuick", id: 1 }, { type: "show", id: 6 });
    expect(q).toMatchObject({ quickId: 6, viewerId: null, focus: 6 });
    const g = run(initialBrowseState(), { type: "show", id: 7 });
    expect(g).toMatchObject({ quickId: null, viewerId: null, focus: 7 });
  });

  test("the committed search is the trimmed input", () => {
    const s = run(initialBrowseState(), { type: "searchInput", text: "  dog  " }, { type: "commitSearch" });
    expect(s.search).toBe("dog");
    expect(s.searchInput).toBe("  dog  ");
  });
});

describe("item query", () => {
  const base: QueryInputs = {
    scope: { type: "all" },
    filter: emptyFilterState(),
    search: "",
    searchFields: ["name", "tags", "note", "url"],
    hideKinds: [],
    sort: "dateAdded",
    asc: false,
    verdicts: null,
  };

  test("no scope, no query", () => {
    expect(buildItemQuery({ ...base, scope: null })).toBeNull();
  });

  test("scope, sort and direction", () => {
    const q = buildItemQuery({ ...base, scope: { type: "folder", folderId: 2, subPath: "a/b" }, sort: "title", asc: true });
    expect(q).toMatchObject({ scope: { type: "folder", folderId: 2, subPath: "a/b" }, sort: "title", asc: true });
  });

  test.each([
    [["name", "tags", "note", "url"], "cat", undefined],
    [["name", "tags"], "cat", ["name", "tags"]],
    [["name"], "", undefined],
  ])("search fields %j with %j", (fields, search, want) => {
    const q = buildItemQuery({ ...base, searchFields: fields, search });
    expect(q?.filter?.searchFields).toEqual(want);
    expect(q?.filter?.search).toBe(search === "" ? null : search);
  });

  test("hidden kinds join the excluded extensions once", () => {
    const filter = { ...emptyFilterState(), extExc: ["png"] };
    const q = buildItemQuery({ ...base, filter, hideKinds: ["png", "heic", "nonsense"] });
    expect(q?.filter?.excludeExts).toEqual(["png", "heic", "heif", "hif"]);
    expect(hiddenExts(["video"])).toEqual(["mov", "mp4", "m4v"]);
  });

  test("an AI verdict condition shows nothing until the verdicts are known", () => {
    const filter = { ...emptyFilterState(), aiInc: ["keep"], aiExc: ["reject"] };
    expect(buildItemQuery({ ...base, filter })?.filter?.onlyIds).toEqual([]);
    const verdicts = new Map([
      [1, { verdict: "keep", reasons: [] }],
      [2, { verdict: "keep", reasons: ["tilted"] }],
      [3, { verdict: "reject", reasons: ["blurry"] }],
    ]);
    const q = buildItemQuery({ ...base, filter, verdicts });
    expect(q?.filter?.onlyIds).toEqual([1, 2]);
    expect(q?.filter?.notIds).toEqual([]);
    // The other parts of the filter stay as the state made them.
    expect(q?.filter?.excludeExts).toEqual(buildItemQuery({ ...base, filter })?.filter?.excludeExts);
  });

  test("without AI conditions the ids are not restricted", () => {
    expect(buildItemQuery(base)?.filter?.onlyIds).toBeUndefined();
  });
});
