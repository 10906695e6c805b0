import { afterEach, expect, test } from "vitest";
import type { ItemQuery } from "../../../src/api/generated/commands";
import { askStartPage, loadIdentity, takeStartPage } from "../../../src/views/main/model/loader";
import { changedSinceStart, endStartWatch, watchStartChanges } from "../../../src/views/main/model/startChanges";

// A back end's events by hand: what is subscribed, fired at will, and what was ended.
function fakeEvents() {
  const handlers = new Map<string, () => void>();
  const ended: string[] = [];
  const sub = (event: "library-changed" | "detail-changed", fn: () => void) => {
    handlers.set(event, fn);
    return Promise.resolve(() => void ended.push(event));
  };
  return { sub, fire: (event: string) => handlers.get(event)!(), ended };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const query = { scope: { type: "all" } } as unknown as ItemQuery;
const deps = { count_query: () => Promise.resolve(1), query_items: () => Promise.resolve([]) };

afterEach(() => {
  endStartWatch();
  takeStartPage("");
});

test.each([["library-changed"], ["detail-changed"]])("a %s event before the window listens drops the page asked ahead and says so once", async (event) => {
  const e = fakeEvents();
  watchStartChanges(e.sub);
  await askStartPage(query, deps);
  e.fire(event);
  expect(changedSinceStart()).toBe(true);
  // The window's first load asks afresh, and once it listens it reloads.
  expect(takeStartPage(loadIdentity(query, 0))).toBeNull();
  expect(endStartWatch()).toBe(true);
  await flush();
  expect(e.ended.sort()).toEqual(["detail-changed", "library-changed"]);
  expect(endStartWatch()).toBe(false);
});

test("without a change the page asked ahead is taken, and nothing is reloaded", async () => {
  const e = fakeEvents();
  watchStartChanges(e.sub);
  await askStartPage(query, deps);
  expect(takeStartPage(loadIdentity(query, 0))).not.toBeNull();
  expect(endStartWatch()).toBe(false);
});

test("a change after the page was taken, before the window listens, still asks for a reload", async () => {
  const e = fakeEvents();
  watchStartChanges(e.sub);
  await askStartPage(query, deps);
  expect(takeStartPage(loadIdentity(query, 0))).not.toBeNull();
  e.fire("library-changed");
  expect(endStartWatch()).toBe(true);
});
