import { act, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { StorageKeys } from "../../../src/settings/storageKeys";
import { unmountOnPageHide } from "../../../src/entry/pageBehaviour";
import { FIRST_SCREEN_MARK, markFirstThumbnail, untilFirstThumbnail } from "../../../src/entry/startupMarks";
import ItemGrid, { type Props } from "../../../src/views/main/grid/ItemGrid";
import {
  endFirstScreen,
  FIRST_SCREEN_LIMIT_MS,
  firstCells,
  paintFirstScreen,
  readPlacement,
  resetFirstScreen,
  type GridPlacement,
} from "../../../src/views/main/grid/firstScreen";
import { itemListFromRows } from "../../../src/views/main/grid/itemList";
import { container, root } from "../render";
import { props, row, setUpGrid, tearDownGrid } from "./fixtures";

const WIDTH = 990;
const HEIGHT = 700;
const restore: (() => void)[] = [];

// A spread of shapes, so that a justified or waterfall layout is not a plain grid.
function rows(n: number, extra: (i: number) => Partial<ItemRow> = () => ({})): ItemRow[] {
  return Array.from({ length: n }, (_, i) => row(i + 1, { width: 200 + ((i * 397) % 1800), height: 200 + ((i * 211) % 1400), ...extra(i) }));
}

function gridProps(list: ItemRow[], over: Partial<Props> = {}): Props {
  return props(itemListFromRows(list), { mode: "justified", listCols: [], placementKey: "list-a", ...over });
}

// As the main view does: a window up without a grid that took the first screen ends it.
function View(p: Props) {
  useEffect(() => endFirstScreen(), []);
  return <ItemGrid {...p} />;
}

const layer = () => document.querySelector<HTMLElement>(".first-screen");
const frame = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));

function placement(over: Partial<GridPlacement> = {}): GridPlacement {
  return {
    identity: "list-a",
    windowWidth: window.innerWidth,
    windowHeight: window.innerHeight,
    dpr: window.devicePixelRatio,
    left: 240,
    top: 81,
    width: WIDTH,
    height: HEIGHT,
    mode: "justified",
    zoom: 170,
    caption: 0,
    gridFill: false,
    ...over,
  };
}

beforeEach(() => setUpGrid(WIDTH, HEIGHT, restore));

afterEach(() => {
  tearDownGrid(restore);
  resetFirstScreen();
  localStorage.clear();
  vi.useRealTimers();
});

describe("the stored placement", () => {
  test.each([
    ["nothing stored", null],
    ["not JSON", "{"],
    ["no identity", JSON.stringify({ ...placement(), identity: undefined })],
    ["an unknown layout", JSON.stringify({ ...placement(), mode: "mosaic" })],
    ["a width of zero", JSON.stringify({ ...placement(), width: 0 })],
    ["a zoom that is not a number", JSON.stringify({ ...placement(), zoom: "170" })],
  ])("%s is no placement", (_name, text) => {
    if (text !== null) localStorage.setItem(StorageKeys.gridPlacement, text);
    expect(readPlacement()).toBeNull();
  });

  test("a sound one reads back as written", () => {
    localStorage.setItem(StorageKeys.gridPlacement, JSON.stringify(placement()));
    expect(readPlacement()).toEqual(placement());
  });
});

describe("the cells", () => {
  test("only pictures in the view's height, transparent images and lists left out", () => {
    const list = rows(400, (i) => (i === 2 ? { ext: "png" } : {}));
    const cells = firstCells(list, placement());
    expect(cells.length).toBeGreaterThan(5);
    expect(cells.every((c) => c.top - 81 < HEIGHT && c.left >= 240)).toBe(true);
    expect(cells.some((c) => c.src.includes("/3?"))).toBe(false);
    expect(firstCells(list, placement({ mode: "list" }))).toEqual([]);
  });
});

// What the grid keeps of where it is drawn lets the next start draw its first pictures in the
// very places the grid draws them, in each layout that shows pictures.
describe.each([
  ["justified", false, false],
  ["waterfall", false, false],
  ["grid", false, true],
  ["grid", true, false],
] as const)("a %s grid (fill %s, captions %s)", (mode, gridFill, captions) => {
  test("its first screen puts each picture where the grid puts it, at the grid's size", async () => {
    const dpr = Object.getOwnPropertyDescriptor(window, "devicePixelRatio")!;
    Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 2 });
    restore.push(() => Object.defineProperty(window, "devicePixelRatio", dpr));
    const list = rows(300);
    const p = gridProps(list, { mode, gridFill, showName: captions, showInfo: captions });
    act(() => root.render(<ItemGrid {...p} />));
    await act(frame);
    expect(readPlacement()).toMatchObject({ identity: "list-a", mode, gridFill, width: WIDTH, height: HEIGHT });
    const kept = localStorage.getItem(StorageKeys.gridPlacement)!;

    // The next start: no grid yet, the placement as the last one left it.
    act(() => root.render(<></>));
    localStorage.setItem(StorageKeys.gridPlacement, kept);
    void paintFirstScreen("list-a", list);
    const boxes = [...layer()!.querySelectorAll<HTMLElement>(".first-screen-thumb")];
    expect(boxes.length).toBeGreaterThan(3);
    resetFirstScreen();
    act(() => root.render(<ItemGrid {...p} />));
    await act(frame);
    for (const box of boxes) {
      const src = box.querySelector("img")!.getAttribute("src")!;
      const img = [...container.querySelectorAll("img")].find((i) => i.getAttribute("src") === src);
      expect(img, src).toBeDefined();
      const cell = img!.closest<HTMLElement>(".ig-cell")!;
      // jsdom places the scroller at 0, 0: the cells' own offsets are the window's.
      expect([box.style.left, box.style.top, box.style.width]).toEqual([cell.style.left, cell.style.top, cell.style.width]);
      expect(box.style.height).toBe(img!.closest<HTMLElement>(".ig-thumb")!.style.height);
      expect(img!.style.objectFit).toBe(box.querySelector("img")!.style.objectFit);
    }
  });
});

describe("painting and handing over", () => {
  beforeEach(() => localStorage.setItem(StorageKeys.gridPlacement, JSON.stringify(placement({ left: 0, top: 0 }))));

  test.each([
    ["another list", "list-b", {}],
    ["a window of another size", "list-a", { windowWidth: 1 }],
  ])("nothing is painted for %s", (_name, identity, over) => {
    localStorage.setItem(StorageKeys.gridPlacement, JSON.stringify(placement({ left: 0, top: 0, ...over })));
    void paintFirstScreen(identity, rows(50));
    expect(layer()).toBeNull();
  });

  test("the grid takes the first screen away once it has drawn its own cells, and startup work waits for that", async () => {
    const list = rows(100);
    const stop = markFirstThumbnail(document.createElement("div"));
    void paintFirstScreen("list-a", list);
    expect(layer()).not.toBeNull();
    expect(performance.getEntriesByName(FIRST_SCREEN_MARK).length).toBeGreaterThan(0);
    let waited = false;
    void untilFirstThumbnail()!.then(() => (waited = true));
    stop();
    await frame();
    // The first thumbnail's watch is over, yet what waits for the first pictures still waits.
    expect(waited).toBe(false);
    // The main view's own effects run after the grid's first commit, before it has measured itself.
    act(() => root.render(<View {...gridProps(list)} />));
    expect(layer()).not.toBeNull();
    await act(frame);
    await act(frame);
    expect(layer()).toBeNull();
    expect(waited).toBe(true);
  });

  test.each([
    ["at another zoom takes it away at once", { zoom: 250 }, {}, false],
    ["of another list takes it away at once", { placementKey: "list-b" }, {}, false],
    // A bar at the window's foot while the list loads shortens the view, not the cells' places.
    ["shortened by a bar at the foot keeps it until its own cells are up", {}, { height: HEIGHT + 22 }, true],
  ])("a grid %s", (_name, grid: Partial<Props>, stored: Partial<GridPlacement>, kept) => {
    localStorage.setItem(StorageKeys.gridPlacement, JSON.stringify(placement({ left: 0, top: 0, ...stored })));
    void paintFirstScreen("list-a", rows(100));
    act(() => root.render(<ItemGrid {...gridProps(rows(100), grid)} />));
    expect(layer() !== null).toBe(kept);
    if (kept) expect(layer()!.style.height).toBe(`${HEIGHT}px`);
  });

  test("a main view without a grid ends it; with none at all it goes after its limit", async () => {
    void paintFirstScreen("list-a", rows(100));
    endFirstScreen();
    expect(layer()).toBeNull();
    vi.useFakeTimers();
    void paintFirstScreen("list-a", rows(100));
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_LIMIT_MS - 1);
    expect(layer()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(layer()).toBeNull();
  });

  test("a grid that is taken away forgets its place, so that the next start paints none", async () => {
    act(() => root.render(<ItemGrid {...gridProps(rows(10))} />));
    await act(frame);
    expect(readPlacement()).not.toBeNull();
    act(() => root.render(<></>));
    expect(readPlacement()).toBeNull();
  });

  // Last: the page stays left for the rest of this file.
  test("a grid taken down with the page keeps its place for the next start", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const own = createRoot(host);
    const stop = unmountOnPageHide(own, window);
    act(() => own.render(<ItemGrid {...gridProps(rows(10))} />));
    await act(frame);
    const kept = readPlacement();
    expect(kept).not.toBeNull();
    act(() => {
      window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    });
    expect(host.childElementCount).toBe(0);
    expect(readPlacement()).toEqual(kept);
    stop();
    host.remove();
  });
});
