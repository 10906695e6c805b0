import { StrictMode, act } from "react";
import { afterEach, beforeEach, expect, test } from "vitest";
import type { ItemQuery } from "../../../src/api/generated/commands";
import { useItemList, type ItemListState, type LoaderDeps } from "../../../src/views/main/model/loader";
import { rows } from "./rows";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(openRoot);
afterEach(closeRoot);

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

test("the hook loads under strict mode's double mount, reloads on refresh and empties for no query", async () => {
  let size = 3;
  const calls: string[] = [];
  const deps: LoaderDeps = {
    count_query: ({ query }) => (calls.push(`count ${query.scope.type}`), Promise.resolve(size)),
    query_items: ({ offset, limit }) => Promise.resolve(rows(1, size).slice(offset, offset + limit)),
  };
  const seen: ItemListState[] = [];
  function Probe({ query, refresh }: { query: ItemQuery | null; refresh: number }) {
    seen.push(useItemList(query, refresh, 0, deps));
    return null;
  }
  const q: ItemQuery = { scope: { type: "all" } };
  await act(async () => {
    root.render(
      <StrictMode>
        <Probe query={q} refresh={0} />
      </StrictMode>,
    );
    await flush();
  });
  let last = seen[seen.length - 1];
  expect([last.items.length, last.total, last.loading, last.settled]).toEqual([3, 3, false, true]);

  size = 5;
  const before = seen.length;
  await act(async () => {
    root.render(
      <StrictMode>
        <Probe query={{ scope: { type: "all" } }} refresh={1} />
      </StrictMode>,
    );
    await flush();
  });
  // No render in between showed an empty list.
  expect(seen.slice(before).every((s) => s.items.length >= 3)).toBe(true);
  last = seen[seen.length - 1];
  expect(last.items.length).toBe(5);

  await act(async () => {
    root.render(
      <StrictMode>
        <Probe query={null} refresh={1} />
      </StrictMode>,
    );
    await flush();
  });
  last = seen[seen.length - 1];
  expect([last.items.length, last.total, last.loading]).toEqual([0, 0, false]);
  expect(calls.length).toBeGreaterThanOrEqual(2);
});

test("the first page and count are asked while the first render runs, once, before any effect", async () => {
  const calls: string[] = [];
  const deps: LoaderDeps = {
    count_query: () => (calls.push("count"), Promise.resolve(2)),
    query_items: ({ offset, limit }) => (calls.push(`page ${offset} ${limit}`), Promise.resolve(rows(1, 2))),
  };
  const atRender: number[] = [];
  function Probe({ query }: { query: ItemQuery }) {
    const list = useItemList(query, 0, 0, deps);
    atRender.push(calls.length);
    return <span>{list.items.length}</span>;
  }
  await act(async () => {
    root.render(<Probe query={{ scope: { type: "all" } }} />);
    await flush();
  });
  expect(atRender[0]).toBe(2);
  expect(calls).toEqual(["count", "page 0 2000"]);
  expect(container.textContent).toBe("2");
});
