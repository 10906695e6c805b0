// A main window that opens on a grid of pictures shows its side panes once the
// first thumbnail is painted: boxes of their size stand in their place until
// then, and the grid is the same one throughout.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, expect, test, vi } from "vitest";
import type { ItemRow } from "../../src/api/generated/commands";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";
import { answerMainStart } from "./mainStart";
import { row } from "./model/rows";
import { fakeScrollerBox } from "./scrollerBox";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let items: ItemRow[];
let root: Root | null;
let container: HTMLElement;
let stopWatch: (() => void) | null;
let restoreBox: (() => void)[];

beforeAll(async () => {
  await import("../../src/views/main/MainView");
}, 60_000);

beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false }));
  items = [row(1), row(2), row(3)];
  const bridge = new FakeBridge();
  bridge.install();
  answerMainStart(bridge, () => [], items.length)
    .on("count_query", () => items.length)
    .on("query_items", (a) => items.slice(a.offset as number, (a.offset as number) + (a.limit as number)))
    .on("query_ids", () => items.map((r) => r.id));
  container = document.createElement("div");
  document.body.appendChild(container);
  root = null;
  stopWatch = null;
  restoreBox = [fakeScrollerBox("clientWidth", 1000), fakeScrollerBox("clientHeight", 600)];
});

afterEach(() => {
  if (root) act(() => root?.unmount());
  stopWatch?.();
  container.remove();
  removeBridge();
  localStorage.clear();
  for (const undo of restoreBox) undo();
});

/**
 * The window started as the page starts it: fresh modules, the start-up
 * watched when `watched` (its first thumbnail not painted), the first page
 * asked ahead and in before the first render.
 */
async function start(watched: boolean): Promise<void> {
  vi.resetModules();
  const marks = await import("../../src/entry/startupMarks");
  if (watched) stopWatch = marks.markFirstThumbnail(document.createElement("div"), { afterPaint: () => {}, mark: () => {} });
  await (await import("../../src/views/main/controller/startQuery")).askStartQuery();
  const MainView = (await import("../../src/views/main/MainView")).default;
  root = createRoot(container);
  await act(async () => {
    root?.render(<MainView />);
    await settle(30);
  });
}

const panes = () => ({
  sidebar: container.querySelector(".sidebar .sb-header") !== null,
  toolbar: container.querySelector(".toolbar .tb-nav") !== null,
  inspector: container.querySelector(".ins .ins-header") !== null,
});
const frames = () => container.querySelectorAll(".sidebar[aria-hidden], .toolbar[aria-hidden], .ins[aria-hidden]").length;
const ALL_IN = { sidebar: true, toolbar: true, inspector: true };

test("the panes wait for the first painted thumbnail in boxes of their own, beside the same grid", async () => {
  await start(true);
  const firstCell = container.querySelector("[data-index='0']");
  expect(firstCell).not.toBeNull();
  expect(panes()).toEqual({ sidebar: false, toolbar: false, inspector: false });
  expect(frames()).toBe(3);
  await act(async () => {
    stopWatch?.();
    await settle(30);
  });
  expect(panes()).toEqual(ALL_IN);
  expect(frames()).toBe(0);
  // Not a grid made again: its cells stay the nodes the first pictures are painted in.
  expect(container.querySelector("[data-index='0']")).toBe(firstCell);
});

test.each([
  ["no start-up is watched", false, 3],
  ["the first page is empty", true, 0],
])("the panes come with the first render where %s", async (_, watched, count) => {
  items = items.slice(0, count);
  await start(watched);
  expect(panes()).toEqual(ALL_IN);
  expect(frames()).toBe(0);
});
