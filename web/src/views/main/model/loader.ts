// The item list of the current query: counted, then fetched page by page; plus the optimistic
// edits laid over it until the back end has confirmed them.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import * as plain from "../../../api/generated/plain";
import type { ItemQuery, ItemRow } from "../../../api/generated/commands";
import { EMPTY_ITEM_LIST, ItemColumns, type ItemList } from "./itemList";
import { untilFirstThumbnailOr } from "../../../entry/startupMarks";
import { changedSinceStart } from "./startChanges";

export const FIRST_PAGE = 2000;
/** The fewest rows a window's first page asks. */
export const START_PAGE_MIN = 500;

/**
 * The rows a window's first page asks for a view of `width` × `height` pixels at `zoom`: eight
 * times the cells of a square grid at that zoom (justified rows of portraits show up to six
 * times as many, and the band around the view adds more), within START_PAGE_MIN..FIRST_PAGE.
 * A smaller first page is read and parsed sooner, and the pages after it follow as before.
 */
export function startPageRows(zoom: number, width: number, height: number): number {
  if (!(zoom > 0) || !(width > 0) || !(height > 0)) return FIRST_PAGE;
  const cells = (Math.ceil(width / zoom) + 1) * (Math.ceil(height / zoom) + 1);
  return Math.min(FIRST_PAGE, Math.max(START_PAGE_MIN, 8 * cells));
}
export const NEXT_PAGE = 10000;

export type ItemPatch = Partial<ItemRow>;
export type PatchMap = Map<number, ItemPatch>;

export interface ItemListSnapshot {
  items: ItemList;
  total: number;
  loading: boolean;
  settled: boolean;
}

export interface ItemListState extends ItemListSnapshot {
  patchItems(p: PatchMap): void;
  settleItems(p: PatchMap): void;
  revertItems(p: PatchMap): void;
}

export interface LoaderDeps extends Pick<typeof plain, "count_query" | "query_items"> {
  /**
   * What the pages after the first wait for, if anything: a page of 10,000 rows keeps the page
   * busy for a few hundred milliseconds, which the first pictures should not wait behind.
   */
  beforeMore?: () => Promise<void> | null;
  /**
   * The count and first page of a load already asked for its identity before the window
   * rendered (see askStartPage), taken once; null when none was.
   */
  takeAhead?: (identity: string) => AheadPage | null;
  now?: () => number;
  log?: (...args: unknown[]) => void;
}

export interface AheadPage {
  count: Promise<number>;
  page: Promise<ItemRow[]>;
  /** The answers once in: a load that finds them needs no await to show them. */
  countIn?: number;
  pageIn?: ItemRow[];
}

interface Pending {
  patch: ItemPatch;
  settledAt: number | null;
}

export function loadIdentity(query: ItemQuery | null, resetKey: number): string {
  return `${resetKey}|${query ? JSON.stringify(query) : ""}`;
}

const same = (a: unknown, b: unknown) => (a ?? null) === (b ?? null);

function carries(row: ItemRow, patch: ItemPatch): boolean {
  for (const k of Object.keys(patch) as (keyof ItemRow)[]) if (!same(row[k], patch[k])) return false;
  return true;
}

function samePatch(a: ItemPatch, b: ItemPatch): boolean {
  const ka = Object.keys(a) as (keyof ItemRow)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => k in b && same(a[k], b[k]));
}

const EMPTY: ItemListSnapshot = { items: EMPTY_ITEM_LIST, total: 0, loading: true, settled: false };

/**
 * Loads run one at a time in effect: each takes a generation number, and a load overtaken by a
 * newer one stops at its next await without publishing.
 */
export class ItemListLoader {
  private snap: ItemListSnapshot = EMPTY;
  private readonly listeners = new Set<() => void>();
  private gen = 0;
  private identity: string | null = null;
  private refreshKey: number | null = null;
  private settledIdentity: string | null = null;
  /** The store the shown list reads. */
  private shown: ItemColumns | null = null;
  /** The store a running refresh fills, not yet shown. */
  private building: ItemColumns | null = null;
  private readonly pending = new Map<number, Pending>();
  private readonly now: () => number;
  private readonly log: (...args: unknown[]) => void;

  constructor(private readonly deps: LoaderDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.log = deps.log ?? ((...a) => console.warn(...a));
  }

  readonly subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  readonly getSnapshot = (): ItemListSnapshot => this.snap;

  /** Ends every running load: their answers are dropped. */
  dispose(): void {
    this.gen++;
    this.building = null;
    // A later load (a remount) starts afresh.
    this.identity = null;
    this.refreshKey = null;
  }

  /** Starts a load when the identity or the refresh key changed; otherwise does nothing. */
  load(query: ItemQuery | null, refreshKey: number, resetKey: number): Promise<void> {
    const identity = loadIdentity(query, resetKey);
    if (identity === this.identity && refreshKey === this.refreshKey) return Promise.resolve();
    const refresh = identity === this.identity;
    this.identity = identity;
    this.refreshKey = refreshKey;
    return this.run(++this.gen, identity, query, refresh);
  }

  private publish(next: Omit<ItemListSnapshot, "settled">): void {
    this.snap = { ...next, settled: this.settledIdentity === this.identity };
    for (const fn of [...this.listeners]) fn();
  }

  private async run(gen: number, identity: string, query: ItemQuery | null, refresh: boolean): Promise<void> {
    const started = this.now();
    const current = () => gen === this.gen;
    this.building = null;
    if (!query) {
      this.shown = null;
      this.settledIdentity = identity;
      this.publish({ items: EMPTY_ITEM_LIST, total: 0, loading: false });
      return;
    }
    const store = new ItemColumns();
    // The first page is asked with the count, not after it, and shown as soon as it is in: a
    // count of a large library can take longer than the page, and the first cells need only the
    // page. Until the count is in, the total is the number loaded.
    let counting: Promise<number>;
    let ahead: Promise<ItemRow[]> | null;
    let early: AheadPage | null = null;
    try {
      early = refresh ? null : (this.deps.takeAhead?.(identity) ?? null);
      counting = early?.count ?? this.deps.count_query({ query });
      ahead = early?.page ?? this.deps.query_items({ query, offset: 0, limit: FIRST_PAGE });
    } catch (err) {
      counting = Promise.reject(err);
      ahead = null;
    }
    // Their failures are read below, or not at all when the other fails first. What is already
    // in is noted first, so that two answers in together are shown once, not one by one.
    let countIn = early?.countIn !== undefined;
    let countValue = early?.countIn ?? 0;
    let pageIn: ItemRow[] | null = early?.pageIn ?? null;
    counting.then(
      (n) => {
        countIn = true;
        countValue = n;
      },
      () => {},
    );
    ahead?.then(
      (page) => (pageIn = page),
      () => {},
    );
    // A broken count must not leave the loop without an end or the total unreadable.
    const sane = (n: number) => (Number.isFinite(n) && n > 0 ? n : 0);
    const show = (total: number, loading: boolean) => {
      this.shown = store;
      this.publish({ items: store.view(), total, loading });
    };
    try {
      let total: number;
      let limit = FIRST_PAGE;
      let more = true;
      // A page already in is shown before the first await: within the render that made the
      // loader, so the first commit has the rows.
      const raced: { count: number | null; page: ItemRow[] | null } = pageIn
        ? { count: null, page: pageIn }
        : ahead
        ? await Promise.race([
            counting.then((n) => ({ count: n, page: null })),
            ahead.then((page) => ({ count: null, page })),
          ])
        : { count: await counting, page: null };
      if (!current()) return;
      const first = raced.page || !pageIn ? raced : { count: null, page: pageIn };
      if (refresh) this.building = store;
      if (first.page) {
        ahead = null;
        if (first.page.length > 0) {
          store.append(this.withPending(first.page, started));
          if (!refresh && !countIn) show(store.length, true);
        }
        if (countIn) total = sane(countValue);
        else {
          total = sane(await counting);
          if (!current()) return;
        }
        store.expected = total;
        limit = NEXT_PAGE;
        more = first.page.length > 0 && store.length < total;
        if (!refresh && more) show(total, true);
      } else {
        total = sane(first.count ?? 0);
        store.expected = total;
        if (!refresh) show(total, true);
      }
      let waited = false;
      while (more) {
        if (!ahead && !waited) {
          waited = true;
          const wait = this.deps.beforeMore?.();
          if (wait) {
            await wait;
            if (!current()) return;
          }
        }
        const page = await (ahead ?? this.deps.query_items({ query, offset: store.length, limit }));
        ahead = null;
        if (!current()) return;
        if (page.length === 0) break;
        store.append(this.withPending(page, started));
        if (!refresh) show(total, store.length < total);
        if (store.length >= total) break;
        limit = NEXT_PAGE;
      }
      this.building = null;
      store.trim();
      this.shown = store;
      this.settledIdentity = identity;
      this.publish({ items: store.view(), total: Math.max(total, store.length), loading: false });
    } catch (err) {
      if (!current()) return;
      this.building = null;
      this.log("[items]", err);
      this.publish({ ...this.snap, loading: false });
    }
  }

  private withPending(page: readonly ItemRow[], started: number): readonly ItemRow[] {
    if (this.pending.size === 0) return page;
    return page.map((row) => {
      const p = this.pending.get(row.id);
      if (!p) return row;
      if (carries(row, p.patch) || (p.settledAt !== null && p.settledAt < started)) {
        this.pending.delete(row.id);
        return row;
      }
      return { ...row, ...p.patch };
    });
  }

  /** Writes fields into the shown list and into a refresh still being filled, then publishes. */
  private writeShown(p: PatchMap): void {
    for (const store of new Set([this.shown, this.building])) {
      if (!store) continue;
      for (const [id, fields] of p) {
        const at = store.position(id, store.length);
        if (at >= 0) store.write(at, fields);
      }
    }
    if (this.shown) this.publish({ ...this.snap, items: this.shown.view(this.snap.items.length) });
  }

  readonly patchItems = (p: PatchMap): void => {
    for (const [id, fields] of p) {
      const old = this.pending.get(id);
      this.pending.set(id, { patch: { ...old?.patch, ...fields }, settledAt: null });
    }
    this.writeShown(p);
  };

  readonly settleItems = (p: PatchMap): void => {
    const at = this.now();
    for (const [id, fields] of p) {
      const cur = this.pending.get(id);
      if (cur && samePatch(cur.patch, fields)) cur.settledAt = at;
    }
  };

  readonly revertItems = (p: PatchMap): void => {
    for (const id of p.keys()) this.pending.delete(id);
    this.writeShown(p);
  };

  /** For tests and diagnostics: the pending patch of an item. */
  pendingOf(id: number): { patch: ItemPatch; settledAt: number | null } | undefined {
    const p = this.pending.get(id);
    return p && { patch: { ...p.patch }, settledAt: p.settledAt };
  }
}

/** The longest the later pages wait for the first pictures of a start, for a window that never shows one. */
export const MORE_WAIT_MS = 1000;

function firstPicturesOrLater(): Promise<void> | null {
  return untilFirstThumbnailOr(MORE_WAIT_MS);
}

/** How long a count and first page asked ahead stay good for the window's first load. */
export const AHEAD_FRESH_MS = 5000;

let startAhead: { identity: string; at: number; page: AheadPage } | null = null;

/**
 * Asks the count and first page of the window's first query before its code has loaded and
 * rendered: the back end reads them meanwhile, and the first render already has rows to lay
 * out, so the first thumbnails are asked with the first commit, not renders later. The
 * window's first load takes them when its query is the same, within AHEAD_FRESH_MS. The
 * promise settles once the page is in (with its rows) or has failed (with null).
 */
export function askStartPage(
  query: ItemQuery | null,
  deps: Pick<LoaderDeps, "count_query" | "query_items"> = apiDeps,
  rows = FIRST_PAGE,
): Promise<ItemRow[] | null> {
  startAhead = null;
  if (!query) return Promise.resolve(null);
  let page: AheadPage;
  try {
    page = { count: deps.count_query({ query }), page: deps.query_items({ query, offset: 0, limit: rows }) };
  } catch {
    return Promise.resolve(null);
  }
  // A failure is the taking load's to read; here it only ends the wait.
  page.count.then(
    (n) => (page.countIn = n),
    () => {},
  );
  startAhead = { identity: loadIdentity(query, 0), at: Date.now(), page };
  return page.page.then(
    (rows) => (page.pageIn = rows),
    () => null,
  );
}

/**
 * What askStartPage asked for this identity, once; anything else it asked is dropped, and so is
 * a page the library has changed under since (see watchStartChanges).
 */
export function takeStartPage(identity: string): AheadPage | null {
  const a = startAhead;
  startAhead = null;
  return a && a.identity === identity && Date.now() - a.at <= AHEAD_FRESH_MS && !changedSinceStart() ? a.page : null;
}

const apiDeps: LoaderDeps = {
  count_query: plain.count_query,
  query_items: plain.query_items,
  beforeMore: firstPicturesOrLater,
  takeAhead: takeStartPage,
};

/** The item list of the query, reloaded when the refresh key or the reset key changes. */
export function useItemList(query: ItemQuery | null, refreshKey: number, resetKey: number, deps: LoaderDeps = apiDeps): ItemListState {
  // The first page is asked as the first render begins: the back end reads it while the rest of
  // the window renders and commits, and ahead of what the other panes ask when they mount. The
  // layout effect's load of the same query then does nothing.
  const [loader] = useState(() => {
    const created = new ItemListLoader(deps);
    if (query) void created.load(query, refreshKey, resetKey);
    return created;
  });
  // A layout effect runs before every passive effect of the page: a later query's count and
  // first page go out ahead of what the other panes ask, and the back end's workers take them first.
  useLayoutEffect(() => {
    void loader.load(query, refreshKey, resetKey);
  }, [loader, query, refreshKey, resetKey]);
  useEffect(() => () => loader.dispose(), [loader]);
  const snap = useSyncExternalStore(loader.subscribe, loader.getSnapshot, loader.getSnapshot);
  return useMemo(
    () => ({ ...snap, patchItems: loader.patchItems, settleItems: loader.settleItems, revertItems: loader.revertItems }),
    [snap, loader],
  );
}

export interface OptimisticEditArgs {
  ids: readonly number[];
  fields: ItemPatch;
  /** The item's fields before the edit; undefined when the item is not loaded. */
  oldFields: (id: number) => ItemPatch | undefined;
  run: () => Promise<unknown>;
  /** The edit's name, for the log. */
  name: string;
  /** Shows the failure (the main window's toast); gets the number of items changed. */
  onFail: (err: unknown, count: number) => void;
  log?: (...args: unknown[]) => void;
}

/** Shows the change at once, confirms it on success, puts the old values back on failure. */
export async function optimisticEdit(
  list: Pick<ItemListState, "patchItems" | "settleItems" | "revertItems">,
  a: OptimisticEditArgs,
): Promise<boolean> {
  const ids = [...new Set(a.ids)];
  if (ids.length === 0) return true;
  const next: PatchMap = new Map();
  const old: PatchMap = new Map();
  for (const id of ids) {
    next.set(id, { ...a.fields });
    const before = a.oldFields(id);
    const kept: ItemPatch = {};
    if (before) for (const k of Object.keys(a.fields) as (keyof ItemRow)[]) Object.assign(kept, { [k]: before[k] ?? null });
    old.set(id, kept);
  }
  list.patchItems(next);
  try {
    await a.run();
    list.settleItems(next);
    return true;
  } catch (err) {
    (a.log ?? ((...x: unknown[]) => console.warn(...x)))(`[items] ${a.name} failed`, err);
    list.revertItems(old);
    a.onFail(err, ids.length);
    return false;
  }
}
