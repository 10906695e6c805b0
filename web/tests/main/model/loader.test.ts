import { describe, expect, test, vi } from "vitest";
import type { ItemQuery, ItemRow } from "../../../src/api/generated/commands";
import { itemListToArray } from "../../../src/views/main/model/itemList";
import {
  AHEAD_FRESH_MS,
  askStartPage,
  ItemListLoader,
  loadIdentity,
  optimisticEdit,
  takeStartPage,
  type ItemListSnapshot,
  type LoaderDeps,
} from "../../../src/views/main/model/loader";
import { rows } from "./rows";

const q = (folderId: number): ItemQuery => ({ scope: { type: "folder", folderId }, sort: "name", asc: true });

interface Call {
  kind: "count" | "page";
  query: ItemQuery;
  offset?: number;
  limit?: number;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** A back end whose answers the test hands out one by one. */
class Backend {
  calls: Call[] = [];
  clock = 1000;
  logs: unknown[][] = [];
  loader: ItemListLoader;
  published: ItemListSnapshot[] = [];
  readonly deps: Pick<LoaderDeps, "count_query" | "query_items"> = {
    count_query: ({ query }) => new Promise((resolve, reject) => this.calls.push({ kind: "count", query, resolve, reject })),
    query_items: ({ query, offset, limit }) =>
      new Promise<ItemRow[]>((resolve, reject) => this.calls.push({ kind: "page", query, offset, limit, resolve, reject })),
  };
  constructor(beforeMore?: () => Promise<void> | null, takeAhead?: LoaderDeps["takeAhead"]) {
    this.loader = new ItemListLoader({
      ...this.deps,
      beforeMore,
      takeAhead,
      now: () => this.clock,
      log: (...a) => this.logs.push(a),
    });
    this.loader.subscribe(() => this.published.push(this.loader.getSnapshot()));
  }
  async answer(v: unknown): Promise<Call> {
    const c = this.calls.shift();
    if (!c) throw new Error("no call waiting");
    c.resolve(v);
    await flush();
    return c;
  }
  async fail(e: unknown): Promise<void> {
    this.calls.shift()!.reject(e);
    await flush();
  }
  get snap() {
    return this.loader.getSnapshot();
  }
  ratings() {
    return itemListToArray(this.snap.items).map((r) => r.rating);
  }
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

/** Answers the count and every page from a list of `n` rows (or `served` rows when given). */
async function serveAll(b: Backend, total: number, served = total, make = (from: number, n: number) => rows(from, n)) {
  const limits: number[] = [];
  await b.answer(total);
  while (b.calls.length) {
    const c = b.calls[0];
    limits.push(c.limit!);
    const n = Math.max(0, Math.min(c.limit!, served - c.offset!));
    await b.answer(make(c.offset! + 1, n));
  }
  return limits;
}

describe("loading", () => {
  test("25000 items: count, then pages of 2000, 10000, 10000 and a short 3000; a new query shows progress", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    expect(b.calls[0].kind).toBe("count");
    const limits = await serveAll(b, 25000);
    expect(limits).toEqual([2000, 10000, 10000, 10000]);
    expect(b.published.map((s) => [s.items.length, s.total, s.loading, s.settled])).toEqual([
      [0, 25000, true, false],
      [2000, 25000, true, false],
      [12000, 25000, true, false],
      [22000, 25000, true, false],
      [25000, 25000, false, false],
      [25000, 25000, false, true],
    ]);
    expect(b.snap.items.at(24999).id).toBe(25000);
  });

  test("every list of a load knows the count it is to reach", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 12000);
    expect(b.published.slice(1).map((s) => [s.items.length, s.items.expected])).toEqual([
      [2000, 12000],
      [12000, 12000],
      [12000, 12000],
    ]);
  });

  test("a list patched after the last page ends as a list of its own, with the patch", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await b.answer(4000);
    await b.answer(rows(1, 2000));
    const page = b.calls.shift()!;
    page.resolve(rows(2001, 2000));
    await flush();
    const lastPage = b.snap.items;
    b.loader.patchItems(new Map([[4000, { rating: 5 }]]));
    const patched = b.snap.items;
    expect(patched).not.toBe(lastPage);
    await flush();
    expect(b.snap.loading).toBe(false);
    expect(b.snap.items.at(3999).rating).toBe(5);
  });

  test("a refresh publishes only when finished, so the old list never flashes empty", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 3000);
    const before = b.published.length;
    void b.loader.load(q(1), 1, 0);
    expect(b.calls[0].kind).toBe("count");
    await b.answer(2500);
    await b.answer(rows(1, 2000));
    expect(b.published.length).toBe(before);
    expect(b.snap.items.length).toBe(3000);
    await b.answer(rows(2001, 500));
    expect(b.published.length).toBe(before + 1);
    expect([b.snap.items.length, b.snap.total, b.snap.loading, b.snap.settled]).toEqual([2500, 2500, false, true]);
  });

  test("the same query and keys again does not load", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 10);
    void b.loader.load(q(1), 0, 0);
    expect(b.calls).toHaveLength(0);
    void b.loader.load(q(1), 0, 1); // a library switch: a new identity
    expect(b.calls.map((c) => c.kind)).toEqual(["count", "page"]);
  });

  test("the first page is asked with the count and shown as soon as it is in; the total follows with the count", async () => {
    for (const pageFirst of [true, false]) {
      const b = new Backend();
      void b.loader.load(q(1), 0, 0);
      expect(b.calls.map((c) => [c.kind, c.offset, c.limit])).toEqual([["count", undefined, undefined], ["page", 0, 2000]]);
      const [count, page] = b.calls.splice(0, 2);
      if (pageFirst) page.resolve(rows(1, 2000));
      else count.resolve(5000);
      await flush();
      const what = `page first: ${pageFirst}`;
      // The page alone: its rows with themselves as the total; the count alone: no rows, the total.
      expect([b.snap.items.length, b.snap.total, b.snap.loading], what).toEqual(pageFirst ? [2000, 2000, true] : [0, 5000, true]);
      expect(b.calls, what).toHaveLength(0);
      if (pageFirst) count.resolve(5000);
      else page.resolve(rows(1, 2000));
      await flush();
      expect([b.snap.items.length, b.snap.total, b.snap.loading], what).toEqual([2000, 5000, true]);
      // The rest goes on page by page from there.
      expect(b.calls.map((c) => [c.kind, c.offset, c.limit]), what).toEqual([["page", 2000, 10000]]);
      await b.answer(rows(2001, 3000));
      expect([b.snap.items.length, b.snap.total, b.snap.loading, b.snap.settled, b.snap.items.at(4999).id], what).toEqual([
        5000, 5000, false, true, 5000,
      ]);
    }
  });

  test.each([
    ["the page is all there is", 2000, 2000, [[2000, 2000, true], [2000, 2000, false]]],
    ["the count is short of the page", 1500, 2000, [[2000, 2000, true], [2000, 2000, false]]],
    ["the page is empty", 7, 0, [[0, 7, false]]],
  ] as const)("page before the count, %s: no more pages, and the total ends as the larger", async (_name, counted, served, want) => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    const [count, page] = b.calls.splice(0, 2);
    page.resolve(rows(1, served));
    await flush();
    count.resolve(counted);
    await flush();
    expect(b.calls).toHaveLength(0);
    expect(b.published.map((s) => [s.items.length, s.total, s.loading])).toEqual(want);
    expect(b.snap.settled).toBe(true);
  });

  test("a count and first page both in before the loader looks are shown once, in either order", async () => {
    for (const pageFirst of [true, false]) {
      const b = new Backend();
      void b.loader.load(q(1), 0, 0);
      const [count, page] = b.calls.splice(0, 2);
      if (pageFirst) page.resolve(rows(1, 2000));
      count.resolve(5000);
      if (!pageFirst) page.resolve(rows(1, 2000));
      await flush();
      const what = `page first: ${pageFirst}`;
      expect(b.published.map((s) => [s.items.length, s.total, s.loading]), what).toEqual([[2000, 5000, true]]);
      expect(b.calls.map((c) => [c.kind, c.offset, c.limit]), what).toEqual([["page", 2000, 10000]]);
      await b.answer(rows(2001, 3000));
      expect([b.snap.items.length, b.snap.total, b.snap.loading, b.snap.settled], what).toEqual([5000, 5000, false, true]);
    }
  });

  test("the pages after the first wait once for what the start waits for, and a load overtaken meanwhile asks nothing", async () => {
    let open = () => {};
    const gate = new Promise<void>((r) => (open = r));
    const waits = vi.fn(() => gate);
    const b = new Backend(waits);
    void b.loader.load(q(1), 0, 0);
    const [count, page] = b.calls.splice(0, 2);
    count.resolve(25000);
    page.resolve(rows(1, 2000));
    await flush();
    // The first page is shown; the second is not asked while the wait lasts.
    expect([b.snap.items.length, b.snap.total, b.snap.loading]).toEqual([2000, 25000, true]);
    expect(b.calls).toHaveLength(0);
    open();
    await flush();
    expect(b.calls.map((c) => [c.kind, c.offset, c.limit])).toEqual([["page", 2000, 10000]]);
    while (b.calls.length) await b.answer(rows(b.calls[0].offset! + 1, Math.min(10000, 25000 - b.calls[0].offset!)));
    expect([b.snap.items.length, b.snap.loading]).toEqual([25000, false]);
    expect(waits).toHaveBeenCalledTimes(1);

    // Overtaken during the wait: the old query's second page is never asked.
    let release = () => {};
    const b2 = new Backend(() => new Promise<void>((r) => (release = r)));
    void b2.loader.load(q(1), 0, 0);
    await b2.answer(25000);
    await b2.answer(rows(1, 2000));
    void b2.loader.load(q(2), 0, 0);
    release();
    await flush();
    expect(b2.calls.map((c) => [c.kind, c.query.scope, c.offset])).toEqual([
      ["count", { type: "folder", folderId: 2 }, undefined],
      ["page", { type: "folder", folderId: 2 }, 0],
    ]);
  });

  test("a list shorter than its first page waits for nothing", async () => {
    const waits = vi.fn(() => new Promise<void>(() => {}));
    const b = new Backend(waits);
    void b.loader.load(q(1), 0, 0);
    await b.answer(1500);
    await b.answer(rows(1, 1500));
    expect([b.snap.items.length, b.snap.loading, b.snap.settled]).toEqual([1500, false, true]);
    expect(waits).not.toHaveBeenCalled();
  });

  test("a refresh whose page comes before its count still shows nothing until it is finished", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 3000);
    const before = b.published.length;
    void b.loader.load(q(1), 1, 0);
    const [count, page] = b.calls.splice(0, 2);
    page.resolve(rows(1, 2000));
    await flush();
    count.resolve(2500);
    await flush();
    expect(b.published.length).toBe(before);
    await b.answer(rows(2001, 500));
    expect(b.published.length).toBe(before + 1);
    expect([b.snap.items.length, b.snap.total, b.snap.loading, b.snap.settled]).toEqual([2500, 2500, false, true]);
  });

  test("a count that fails after the first page was shown keeps the rows and stops loading", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    const [count, page] = b.calls.splice(0, 2);
    page.resolve(rows(1, 2000));
    await flush();
    count.reject(new Error("busy"));
    await flush();
    expect([b.snap.items.length, b.snap.loading, b.snap.settled]).toEqual([2000, false, false]);
    expect(b.logs).toHaveLength(1);
    expect(b.calls).toHaveLength(0);
  });

  test("a query changed while its first page was shown and its count was out publishes nothing more", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    const [count, page] = b.calls.splice(0, 2);
    page.resolve(rows(1, 2000));
    await flush();
    void b.loader.load(q(2), 0, 0);
    const shown = b.published.length;
    count.resolve(9000);
    await flush();
    expect(b.published.length).toBe(shown);
    expect(b.calls.map((c) => [c.kind, c.query])).toEqual([["count", q(2)], ["page", q(2)]]);
  });

  test("a failed count ends the load even while the first page is still out", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    const [count, page] = b.calls.splice(0, 2);
    count.reject(new Error("db busy"));
    await flush();
    expect([b.snap.loading, b.logs.length]).toEqual([false, 1]);
    page.reject(new Error("late"));
    await flush();
    expect([b.snap.items.length, b.logs.length, b.calls.length]).toEqual([0, 1, 0]);
  });

  test("a query changed while its first page is in flight: those pages never appear", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await b.answer(50);
    const stale = b.calls.shift()!;
    void b.loader.load(q(2), 0, 0);
    stale.resolve(rows(1, 50));
    await flush();
    expect(b.snap.items.length).toBe(0);
    await serveAll(b, 5, 5, (from, n) => rows(1000 + from, n));
    expect(b.snap.items.at(0).id).toBe(1001);
    expect(b.snap.items.indexOf(1)).toBe(-1);
  });

  test("more items than counted raise the total; an empty first page ends at once", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 100, 103);
    expect([b.snap.items.length, b.snap.total]).toEqual([103, 103]);
    void b.loader.load(q(2), 0, 0);
    await b.answer(40);
    await b.answer([]);
    expect(b.calls).toHaveLength(0);
    expect([b.snap.items.length, b.snap.total, b.snap.loading, b.snap.settled]).toEqual([0, 40, false, true]);
  });

  test("without a query: no items, not loading, settled, and no back-end call", async () => {
    const b = new Backend();
    await b.loader.load(null, 0, 0);
    expect(b.calls).toHaveLength(0);
    expect([b.snap.items.length, b.snap.total, b.snap.loading, b.snap.settled]).toEqual([0, 0, false, true]);
  });

  test("a failure is logged with [items] and ends loading, keeping what was shown", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 10);
    void b.loader.load(q(1), 1, 0);
    await b.fail("db busy");
    expect(b.logs).toEqual([["[items]", "db busy"]]);
    expect([b.snap.items.length, b.snap.loading]).toEqual([10, false]);
  });
});

describe("a start page asked ahead", () => {
  const shape = (s: ItemListSnapshot) => [s.items.length, s.total, s.loading];
  const asked = (b: Backend) => b.calls.map((c) => [c.kind, c.offset, c.limit]);

  test("answers already in are shown by the load itself, before it awaits anything; only the later pages are asked", async () => {
    for (const countIn of [true, false]) {
      const what = `count in: ${countIn}`;
      const b = new Backend(undefined, takeStartPage);
      const ready = askStartPage(q(1), b.deps);
      expect(asked(b), what).toEqual([["count", undefined, undefined], ["page", 0, 2000]]);
      const [count, page] = b.calls.splice(0, 2);
      if (countIn) count.resolve(5000);
      page.resolve(rows(1, 2000));
      // The rows themselves, for what paints them before the main view is up.
      expect((await ready)?.length, what).toBe(2000);
      void b.loader.load(q(1), 0, 0);
      // Within the same task: the render that made the loader reads these rows.
      expect(shape(b.snap), what).toEqual([2000, countIn ? 5000 : 2000, true]);
      if (!countIn) {
        expect(asked(b), what).toEqual([]);
        count.resolve(5000);
        await flush();
      }
      expect(asked(b), what).toEqual([["page", 2000, 10000]]);
      await b.answer(rows(2001, 3000));
      const start = countIn ? [[2000, 5000, true]] : [[2000, 2000, true], [2000, 5000, true]];
      expect(b.published.map(shape), what).toEqual([...start, [5000, 5000, false], [5000, 5000, false]]);
    }
  });

  test("answers still out are awaited, not asked again", async () => {
    const b = new Backend(undefined, takeStartPage);
    void askStartPage(q(1), b.deps);
    const [count, page] = b.calls.splice(0, 2);
    void b.loader.load(q(1), 0, 0);
    expect(b.calls).toHaveLength(0);
    page.resolve(rows(1, 1500));
    count.resolve(1500);
    await flush();
    expect(b.calls).toHaveLength(0);
    expect([...shape(b.snap), b.snap.settled]).toEqual([1500, 1500, false, true]);
  });

  test.each([
    ["another query", q(2), 0, 0],
    ["the same query after a library switch", q(1), 1, 0],
    ["the same query too late", q(1), 0, AHEAD_FRESH_MS + 1],
  ] as const)("%s asks afresh, and the rows asked ahead are gone for good", async (_name, query, resetKey, later) => {
    const now = vi.spyOn(Date, "now").mockReturnValue(50_000);
    try {
      const b = new Backend(undefined, takeStartPage);
      void askStartPage(q(1), b.deps);
      const [count, page] = b.calls.splice(0, 2);
      count.resolve(9);
      page.resolve(rows(1, 9));
      await flush();
      now.mockReturnValue(50_000 + later);
      void b.loader.load(query, 0, resetKey);
      expect(b.snap.items.length).toBe(0);
      expect(b.calls.map((c) => [c.kind, c.query.scope, c.offset])).toEqual([
        ["count", query.scope, undefined],
        ["page", query.scope, 0],
      ]);
      expect(takeStartPage(loadIdentity(q(1), 0))).toBeNull();
    } finally {
      now.mockRestore();
    }
  });

  test("a refresh never takes them: it must read the library as it is now", async () => {
    const b = new Backend(undefined, takeStartPage);
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 3);
    void askStartPage(q(1), b.deps);
    b.calls.splice(0, 2);
    void b.loader.load(q(1), 1, 0);
    expect(asked(b)).toEqual([["count", undefined, undefined], ["page", 0, 2000]]);
  });

  test("a failed page asked ahead ends its wait quietly; the load that takes it reports it as its own", async () => {
    const b = new Backend(undefined, takeStartPage);
    const ready = askStartPage(q(1), b.deps);
    const [count, page] = b.calls.splice(0, 2);
    page.reject(new Error("disk gone"));
    count.resolve(5);
    await expect(ready).resolves.toBeNull();
    void b.loader.load(q(1), 0, 0);
    await flush();
    expect([b.snap.items.length, b.snap.loading]).toEqual([0, false]);
    expect(b.logs.map((l) => [l[0], String(l[1])])).toEqual([["[items]", "Error: disk gone"]]);
  });

  test("without a query nothing is asked", async () => {
    const b = new Backend();
    await askStartPage(null, b.deps);
    expect(b.calls).toHaveLength(0);
  });
});

describe("pending patches", () => {
  async function loaded(b: Backend, rating: number) {
    await serveAll(b, 3, 3, (from, n) => rows(from, n).map((r) => ({ ...r, rating })));
  }

  test("a rating shown at once survives a reload with the old value and goes once confirmed and seen", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await loaded(b, 2);
    b.loader.patchItems(new Map([[2, { rating: 4 }]]));
    expect(b.ratings()).toEqual([2, 4, 2]);
    void b.loader.load(q(1), 1, 0); // the edit's own change event, before the back end stored it
    await loaded(b, 2);
    expect(b.ratings()).toEqual([2, 4, 2]);
    b.clock = 2000;
    b.loader.settleItems(new Map([[2, { rating: 4 }]]));
    expect(b.loader.pendingOf(2)?.settledAt).toBe(2000);
    b.clock = 2001;
    void b.loader.load(q(1), 2, 0);
    await loaded(b, 4);
    expect(b.ratings()).toEqual([4, 4, 4]);
    expect(b.loader.pendingOf(2)).toBeUndefined();
  });

  test("a confirmed patch outlives a load that began before the confirmation", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await loaded(b, 2);
    b.loader.patchItems(new Map([[1, { rating: 5 }]]));
    void b.loader.load(q(1), 1, 0); // starts at 1000
    b.clock = 1500;
    b.loader.settleItems(new Map([[1, { rating: 5 }]]));
    await loaded(b, 2);
    expect(b.ratings()[0]).toBe(5);
    expect(b.loader.pendingOf(1)).toBeDefined();
  });

  test("a patch made while a refresh is half loaded is not lost when the refresh lands", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 2500, 2500, (from, n) => rows(from, n).map((r) => ({ ...r, rating: 1 })));
    void b.loader.load(q(1), 1, 0);
    await b.answer(2500);
    await b.answer(rows(1, 2000).map((r) => ({ ...r, rating: 1 })));
    b.loader.patchItems(new Map([[7, { rating: 3 }]]));
    await b.answer(rows(2001, 500).map((r) => ({ ...r, rating: 1 })));
    expect(b.snap.items.at(6).rating).toBe(3);
  });

  test("settle only confirms an identical patch; a second edit merges into the first", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await loaded(b, 0);
    b.loader.patchItems(new Map([[1, { rating: 3 }]]));
    b.loader.patchItems(new Map([[1, { label: "red" }]]));
    b.loader.settleItems(new Map([[1, { rating: 3 }]]));
    expect(b.loader.pendingOf(1)).toEqual({ patch: { rating: 3, label: "red" }, settledAt: null });
    b.loader.settleItems(new Map([[1, { rating: 3, label: "red" }]]));
    expect(b.loader.pendingOf(1)?.settledAt).toBe(1000);
  });

  test("revert drops the patch and puts the old fields back", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await loaded(b, 2);
    b.loader.patchItems(new Map([[3, { rating: 5 }]]));
    b.loader.revertItems(new Map([[3, { rating: 2 }]]));
    expect(b.ratings()).toEqual([2, 2, 2]);
    expect(b.loader.pendingOf(3)).toBeUndefined();
  });

  test("on a long list cut to size at its end, patches and reverts reach rows of every page, in the narrow columns and past them", async () => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 25000);
    const ids = [1, 2001, 25000];
    const before = ids.map((id) => b.snap.items.at(b.snap.items.indexOf(id)));
    // A width past 16 bits and a label not seen yet make the packed columns widen.
    b.loader.patchItems(new Map(ids.map((id) => [id, { rating: 5, label: "teal", width: 70000 }])));
    for (const id of ids) expect(b.snap.items.at(b.snap.items.indexOf(id))).toMatchObject({ rating: 5, label: "teal", width: 70000 });
    // Its neighbour is untouched.
    expect(b.snap.items.at(b.snap.items.indexOf(2))).toEqual(rows(2, 1)[0]);
    b.loader.revertItems(new Map(before.map((r) => [r.id, { rating: r.rating, label: r.label, width: r.width }])));
    expect(ids.map((id) => b.snap.items.at(b.snap.items.indexOf(id)))).toEqual(before);
    // A refresh that still delivers the old values shows them: nothing is pending.
    void b.loader.load(q(1), 1, 0);
    await serveAll(b, 25000);
    expect(ids.map((id) => b.snap.items.at(b.snap.items.indexOf(id)))).toEqual(before);
  });
});

describe("optimistic edit", () => {
  test.each([
    ["accepted", true],
    ["refused", false],
  ])("%s change", async (_name, ok) => {
    const b = new Backend();
    void b.loader.load(q(1), 0, 0);
    await serveAll(b, 3, 3, (from, n) => rows(from, n).map((r) => ({ ...r, rating: 2, label: r.id === 1 ? "red" : null })));
    let finish!: (v: unknown) => void;
    let refuse!: (e: unknown) => void;
    const onFail = vi.fn();
    const log = vi.fn();
    const done = optimisticEdit(b.loader, {
      ids: [1, 2, 2],
      fields: { rating: 4, label: "blue" },
      oldFields: (id) => {
        const i = b.snap.items.indexOf(id);
        return i < 0 ? undefined : b.snap.items.at(i);
      },
      run: () => new Promise((res, rej) => ((finish = res), (refuse = rej))),
      name: "rating",
      onFail,
      log,
    });
    expect(b.ratings()).toEqual([4, 4, 2]);
    if (ok) finish(null);
    else refuse("read-only library");
    expect(await done).toBe(ok);
    if (ok) {
      expect(b.loader.pendingOf(1)?.settledAt).toBe(1000);
      expect(onFail).not.toHaveBeenCalled();
    } else {
      expect(itemListToArray(b.snap.items).map((r) => [r.rating, r.label])).toEqual([[2, "red"], [2, null], [2, null]]);
      expect(onFail).toHaveBeenCalledExactlyOnceWith("read-only library", 2);
      expect(log).toHaveBeenCalledOnce();
      expect(b.loader.pendingOf(1)).toBeUndefined();
    }
  });
});
