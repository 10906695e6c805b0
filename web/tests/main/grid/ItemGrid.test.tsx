import { act, createRef } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import ItemGrid, { type ItemGridHandle, type Props } from "../../../src/views/main/grid/ItemGrid";
import { itemListFromRows } from "../../../src/views/main/grid/itemList";
import { computeLayout } from "../../../src/views/main/grid/layout";
import { resetThumbBgs, setThumbBg, setThumbBgLibrary } from "../../../src/views/main/grid/thumbBg";
import { setLanguage } from "../../../src/i18n";
import type { FakeBridge } from "../../fakeBridge";
import { container, root } from "../render";
import { props, row, rows, setUpGrid, tearDownGrid } from "./fixtures";

// Long lists take a while on a busy machine; these are limits, not measurements.
const LONG = { timeout: 30_000 };

const WIDTH = 1000;
const HEIGHT = 600;

let bridge: FakeBridge;
const restore: (() => void)[] = [];

function render(p: Props) {
  act(() => root.render(<ItemGrid {...p} />));
}

const scroller = () => container.querySelector<HTMLDivElement>(".ig-scroller")!;
const cells = () => [...container.querySelectorAll<HTMLElement>(".ig-cell")];
const cellOf = (index: number) => container.querySelector<HTMLElement>(`.ig-cell[data-index="${index}"]`)!;

async function scrollTo(top: number) {
  await act(async () => {
    scroller().scrollTop = top;
    scroller().dispatchEvent(new Event("scroll"));
    await new Promise((r) => requestAnimationFrame(() => r(null)));
  });
}

function mouse(el: EventTarget, type: string, init: MouseEventInit = {}) {
  act(() => {
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init }));
  });
}

beforeEach(() => {
  bridge = setUpGrid(WIDTH, HEIGHT, restore);
  Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 2 });
});

afterEach(() => {
  tearDownGrid(restore);
  resetThumbBgs();
  localStorage.clear();
});

test("only the cells near the view are in the page, and scrolling moves the band", LONG, async () => {
  const items = itemListFromRows(rows(20_000));
  render(props(items));
  // 5 columns of 178 + 8 pixels: a view of 600 plus 300 above and below shows about 7 rows.
  const first = cells().map((c) => Number(c.dataset.index));
  expect(first[0]).toBe(0);
  expect(first.length).toBeGreaterThan(15);
  expect(first.length).toBeLessThan(60);

  const l = computeLayout(new Float32Array(20_000).fill(1.5), "grid", WIDTH, 170, 0);
  const middle = l.y[10_000];
  await scrollTo(middle);
  const shown = cells().map((c) => Number(c.dataset.index));
  expect(shown).toContain(10_000);
  expect(shown).not.toContain(0);
  expect(shown.length).toBeLessThan(60);
  expect(cellOf(10_000).style.top).toBe(`${middle}px`);
});

test("a fast scroll brings cells in without thumbnails or the band, and gives them thumbnails once it calms", LONG, async () => {
  const n = 20_000;
  const items = itemListFromRows(rows(n));
  bridge.on("item_detail", () => ({ tags: ["t"] }));
  render(props(items, { showInfo: true, infoField: "tags" }));
  const l = computeLayout(new Float32Array(n).fill(1.5), "grid", WIDTH, 170, 20);
  const detailsAsked = () => bridge.calls.filter((c) => c.name === "item_detail").length;
  const withImg = () => cells().filter((c) => c.querySelector("img")).map((c) => Number(c.dataset.index));
  const seesView = (top: number) => (i: number) => l.y[i] < top + HEIGHT && l.y[i] + l.ch[i] > top;
  const settle = () => act(() => new Promise((r) => setTimeout(r, 250)));

  // A slow scroll: everything as usual.
  await scrollTo(100);
  expect(withImg()).toEqual(cells().map((c) => Number(c.dataset.index)));

  // Less than a view but more than half of it: the cells still seen keep their pictures, the new ones wait.
  const keptBefore = new Set(withImg());
  const top = 100 + HEIGHT * 0.7;
  await scrollTo(top);
  const shownFast = cells().map((c) => Number(c.dataset.index));
  expect(shownFast.every(seesView(top))).toBe(true);
  const imgs = withImg();
  expect(imgs.length).toBeGreaterThan(0);
  expect(imgs.every((i) => keptBefore.has(i))).toBe(true);
  expect(shownFast.some((i) => !keptBefore.has(i))).toBe(true);

  // Far away: nothing asked for what passes by.
  const asked = detailsAsked();
  const far = l.y[10_000];
  await scrollTo(far);
  expect(cells().map((c) => Number(c.dataset.index))).toContain(10_000);
  expect(cells().every((c) => seesView(far)(Number(c.dataset.index)))).toBe(true);
  expect(withImg()).toEqual([]);
  expect(detailsAsked()).toBe(asked);

  // Calm again: every cell shown, band included, has its thumbnail and its details.
  await settle();
  const calm = cells().map((c) => Number(c.dataset.index));
  expect(calm.some((i) => !seesView(far)(i))).toBe(true);
  expect(withImg()).toEqual(calm);
  expect(detailsAsked()).toBeGreaterThan(asked);
});

test("a scroll hands the cells' elements to the rows it brings in, with nothing of the rows they showed", LONG, async () => {
  const n = 20_000;
  bridge.on("item_detail", (a) => ({ tags: [`tag${String(a.id)}`] }));
  render(props(itemListFromRows(rows(n)), { showInfo: true, infoField: "tags", detailKey: 9001 }));
  const settle = () => act(() => new Promise((r) => setTimeout(r, 250)));
  await settle();
  const idOf = (c: HTMLElement) => Number(c.dataset.index) + 1;
  const info = (c: HTMLElement) => c.querySelector(".ig-info")!.textContent ?? "";
  expect(cells().every((c) => info(c) === `tag${idOf(c)}`)).toBe(true);
  const before = new Set(cells());

  // Far away at once: a fast scroll, whose cells are the same elements, each now another row's.
  const l = computeLayout(new Float32Array(n).fill(1.5), "grid", WIDTH, 170, 20);
  await scrollTo(l.y[12_000]);
  const fast = cells();
  expect(fast.map(idOf)).toContain(12_001);
  expect(fast.every((c) => before.has(c))).toBe(true);
  // The thumbnail and tags they showed stay with their old rows.
  expect(fast.some((c) => c.querySelector("img") !== null)).toBe(false);
  expect(fast.every((c) => !info(c).startsWith("tag"))).toBe(true);

  await settle();
  for (const c of cells()) {
    expect(c.querySelector("img")!.getAttribute("src")).toContain(`/${idOf(c)}?`);
    expect(info(c)).toBe(`tag${idOf(c)}`);
  }
});

test("a jump the grid is asked to make shows thumbnails at once", async () => {
  const ref = createRef<ItemGridHandle>();
  act(() => root.render(<ItemGrid {...props(itemListFromRows(rows(5000)))} ref={ref} />));
  act(() => ref.current!.scrollToIndex(4000));
  await scrollTo(scroller().scrollTop); // the scroll event the jump sends
  const l = computeLayout(new Float32Array(5000).fill(1.5), "grid", WIDTH, 170, 0);
  const top = scroller().scrollTop;
  const shown = cells().map((c) => Number(c.dataset.index));
  // The band around the view is there and every cell has its picture.
  expect(shown.some((i) => l.y[i] + l.ch[i] <= top || l.y[i] >= top + HEIGHT)).toBe(true);
  expect(cells().every((c) => c.querySelector("img"))).toBe(true);
});

test("thumbnails ask the bucket of the displayed size in device pixels, with the version", () => {
  render(props(itemListFromRows(rows(3))));
  // A 178-pixel square at ratio 2 is 356 device pixels: the 512 bucket.
  const img = cellOf(0).querySelector("img")!;
  expect(img.getAttribute("src")).toBe("http://thumb.localhost/1?s=512&v=5001&l=");
  render(props(itemListFromRows(rows(3)), { zoom: 100 }));
  expect(cellOf(0).querySelector("img")!.getAttribute("src")).toContain("s=256");
  // Whole milliseconds, as every other view asks, so they share the cached picture.
  render(props(itemListFromRows([row(1, { mtimeMs: 5000.6 })])));
  expect(cellOf(0).querySelector("img")!.getAttribute("src")).toContain("&v=5001&");
});

test("a transparent image with a background shows the file itself over it", () => {
  setThumbBgLibrary("abc");
  render(props(itemListFromRows([row(1, { ext: "png", name: "a.png" }), row(2)])));
  expect(cellOf(0).querySelector("img")!.getAttribute("src")).toContain("thumb.localhost/1");
  act(() => setThumbBg([1, 2], "grid"));
  expect(cellOf(0).querySelector("img")!.getAttribute("src")).toContain("media.localhost/1");
  expect(cellOf(0).querySelector(".ig-thumb")!.classList.contains("bg-grid")).toBe(true);
  // Only transparent kinds take a background.
  expect(cellOf(1).querySelector("img")!.getAttribute("src")).toContain("thumb.localhost/2");
});

test("clicks, double-clicks, context menus and background clicks are reported with the index", () => {
  const p = props(itemListFromRows(rows(10)));
  render(p);
  mouse(cellOf(3).querySelector("img")!, "click", { shiftKey: true });
  expect(p.onItemClick).toHaveBeenCalledTimes(1);
  expect(vi.mocked(p.onItemClick).mock.calls[0][0]).toBe(3);
  expect((vi.mocked(p.onItemClick).mock.calls[0][1] as unknown as MouseEvent).shiftKey).toBe(true);

  mouse(cellOf(4), "dblclick");
  expect(vi.mocked(p.onItemDoubleClick).mock.calls[0][0]).toBe(4);

  mouse(cellOf(2), "contextmenu");
  expect(vi.mocked(p.onItemContextMenu).mock.calls[0][0]).toBe(2);

  mouse(scroller(), "click");
  expect(p.onBackgroundClick).toHaveBeenCalledTimes(1);
  expect(p.onItemClick).toHaveBeenCalledTimes(1);
});

test("a drag started on a cell is reported; one started elsewhere is cancelled", () => {
  const p = props(itemListFromRows(rows(4)));
  render(p);
  const onCell = new Event("dragstart", { bubbles: true, cancelable: true });
  act(() => void cellOf(1).dispatchEvent(onCell));
  expect(vi.mocked(p.onItemDragStart).mock.calls[0][0]).toBe(1);
  const elsewhere = new Event("dragstart", { bubbles: true, cancelable: true });
  act(() => void scroller().dispatchEvent(elsewhere));
  expect(elsewhere.defaultPrevented).toBe(true);
  expect(p.onItemDragStart).toHaveBeenCalledTimes(1);
});

test("the selection is shown from the ids the main window gives", () => {
  render(props(itemListFromRows(rows(5)), { selected: new Set([2, 4]) }));
  expect(cells().filter((c) => c.classList.contains("selected")).map((c) => c.dataset.index)).toEqual(["1", "3"]);
});

test("rubber band: adds the hit cells to the selection held with Ctrl, and its end is no click", () => {
  const p = props(itemListFromRows(rows(20)), { selected: new Set([20]) });
  render(p);
  const s = scroller();
  s.getBoundingClientRect = () => ({ left: 0, top: 0, right: WIDTH, bottom: HEIGHT, width: WIDTH, height: HEIGHT, x: 0, y: 0, toJSON: () => ({}) });
  // Press in the left padding, move across the first two cells of the first two rows.
  mouse(s, "mousedown", { clientX: 5, clientY: 2, ctrlKey: true });
  mouse(window.document, "mousemove", { clientX: 7, clientY: 3 });
  expect(p.onBoxSelect).not.toHaveBeenCalled();
  mouse(window.document, "mousemove", { clientX: 250, clientY: 250 });
  expect(p.onBoxSelect).toHaveBeenCalledTimes(1);
  const [ids, first] = vi.mocked(p.onBoxSelect).mock.calls[0];
  expect([...ids].sort((a, b) => a - b)).toEqual([1, 2, 6, 7, 20]);
  expect(first).toBe(1);
  expect(container.querySelector(".ig-band")).not.toBeNull();
  // The same cells again: nothing new to tell.
  mouse(window.document, "mousemove", { clientX: 252, clientY: 252 });
  expect(p.onBoxSelect).toHaveBeenCalledTimes(1);
  mouse(window.document, "mouseup", { clientX: 252, clientY: 252 });
  mouse(s, "click", { clientX: 252, clientY: 252 });
  expect(p.onBackgroundClick).not.toHaveBeenCalled();
  expect(container.querySelector(".ig-band")).toBeNull();
});

test("rubber band: a press without movement is a background click", () => {
  const p = props(itemListFromRows(rows(20)), { selected: new Set([3]) });
  render(p);
  mouse(scroller(), "mousedown", { clientX: 5, clientY: 2 });
  mouse(window.document, "mouseup", { clientX: 5, clientY: 2 });
  mouse(scroller(), "click", { clientX: 5, clientY: 2 });
  expect(p.onBoxSelect).not.toHaveBeenCalled();
  expect(p.onBackgroundClick).toHaveBeenCalledTimes(1);
});

test("Alt or Ctrl with the wheel steps the zoom at most once per 120 ms and keeps the page still", () => {
  vi.useFakeTimers({ toFake: ["performance"] });
  try {
    const p = props(itemListFromRows(rows(5)));
    render(p);
    const wheel = (init: WheelEventInit) => {
      const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
      scroller().dispatchEvent(e);
      return e;
    };
    expect(wheel({ deltaY: -100, ctrlKey: true }).defaultPrevented).toBe(true);
    wheel({ deltaY: -100, ctrlKey: true });
    vi.advanceTimersByTime(130);
    wheel({ deltaY: 100, altKey: true });
    expect(wheel({ deltaY: 100 }).defaultPrevented).toBe(false);
    expect(vi.mocked(p.onZoomStep).mock.calls).toEqual([[1], [-1]]);
  } finally {
    vi.useRealTimers();
  }
});

test("scrollToIndex scrolls the least amount; verticalNeighbor follows the layout", () => {
  const ref = createRef<ItemGridHandle>();
  const l = computeLayout(new Float32Array(1000).fill(1.5), "grid", WIDTH, 170, 0);
  act(() => root.render(<ItemGrid {...props(itemListFromRows(rows(1000)))} ref={ref} />));
  act(() => ref.current!.scrollToIndex(500));
  expect(scroller().scrollTop).toBeCloseTo(l.y[500] + l.ch[500] + 8 - HEIGHT, 3);
  act(() => ref.current!.scrollToIndex(500));
  expect(scroller().scrollTop).toBeCloseTo(l.y[500] + l.ch[500] + 8 - HEIGHT, 3);
  act(() => ref.current!.scrollToIndex(5000));
  expect(scroller().scrollTop).toBeCloseTo(l.y[500] + l.ch[500] + 8 - HEIGHT, 3);
  expect(ref.current!.verticalNeighbor(7, 1)).toBe(12);
  expect(ref.current!.verticalNeighbor(2, -1)).toBe(2);
  expect(ref.current!.element).toBe(scroller());
});

test("the empty text shows only for an empty list", () => {
  render(props(itemListFromRows([]), { emptyText: "Trash is empty" }));
  expect(container.querySelector(".ig-empty")!.textContent).toBe("Trash is empty");
  render(props(itemListFromRows([]), { emptyText: null }));
  expect(container.querySelector(".ig-empty")).toBeNull();
});

test("list layout: header sorts by a sortable column and its menu keeps the canonical order", () => {
  const p = props(itemListFromRows(rows(3)), { mode: "list", sort: "size", asc: true, listCols: ["size", "dimensions"] });
  render(p);
  const headers = [...container.querySelectorAll<HTMLElement>(".ig-h")];
  expect(headers.map((h) => h.className.match(/ig-col-(\w+)/)?.[1] ?? "name")).toEqual(["name", "dimensions", "size"]);
  expect(headers[2].querySelector("svg")).not.toBeNull();
  mouse(headers[0], "click");
  mouse(headers[2], "click");
  expect(vi.mocked(p.onSortColumn).mock.calls).toEqual([["title"], ["size"]]);
  mouse(container.querySelector(".ig-list-header")!, "contextmenu", { clientX: 10, clientY: 10 });
  const entries = [...container.querySelectorAll<HTMLElement>(".ig-col-menu .menu-item")];
  expect(entries).toHaveLength(7);
  mouse(entries[0], "click");
  expect(vi.mocked(p.onListCols).mock.calls[0][0]).toEqual(["tags", "dimensions", "size"]);
  // A row: name with its extension, and the columns' texts.
  const r = cellOf(0);
  expect(r.querySelector(".ig-row-name")!.textContent).toBe("photo1.JPG");
  expect(r.querySelector(".ig-col-dimensions")!.textContent).toBe("300×200");
  expect(r.querySelector(".ig-col-size")!.textContent).toBe("1000 B");
});

test("name and info lines follow the display settings", () => {
  render(props(itemListFromRows([row(1, { title: "Sunset", size: 1536 })]), { showName: true, showExt: true, showInfo: true, infoField: "size", showExtLabel: true }));
  expect(cellOf(0).querySelector(".ig-name")!.textContent).toBe("Sunset.JPG");
  expect(cellOf(0).querySelector(".ig-info")!.textContent).toBe("1.50 KB");
  expect(cellOf(0).querySelector(".ig-ext")!.textContent).toBe("JPG");
});

test("a failed thumbnail is retried three times with its attempt number, then left", () => {
  vi.useFakeTimers();
  try {
    render(props(itemListFromRows(rows(1))));
    const img = () => cellOf(0).querySelector("img")!;
    const base = img().getAttribute("src")!;
    for (let attempt = 1; attempt <= 3; attempt++) {
      act(() => void img().dispatchEvent(new Event("error")));
      expect(img().classList.contains("failed")).toBe(true);
      act(() => {
        vi.advanceTimersByTime(300 * attempt);
      });
      expect(img().getAttribute("src")).toBe(`${base}&r=${attempt}`);
    }
    act(() => void img().dispatchEvent(new Event("error")));
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(img().getAttribute("src")).toBe(`${base}&r=3`);
  } finally {
    vi.useRealTimers();
  }
});

test.each([
  ["en", "DNG file"],
  ["vi", "Tệp DNG"],
] as const)("a thumbnail that cannot be made shows the file's kind and name once the retries are spent (%s)", (lang, kind) => {
  vi.useFakeTimers();
  setLanguage(lang);
  try {
    render(props(itemListFromRows([row(1, { ext: "dng", name: "colorchart.dng" })])));
    const img = () => cellOf(0).querySelector("img")!;
    for (let attempt = 1; attempt <= 3; attempt++) {
      act(() => void img().dispatchEvent(new Event("error")));
      // While it is retried the tile waits, as before.
      expect(cellOf(0).querySelector("[data-testid=no-picture]")).toBeNull();
      act(() => {
        vi.advanceTimersByTime(300 * attempt);
      });
    }
    act(() => void img().dispatchEvent(new Event("error")));
    const shown = cellOf(0).querySelector("[data-testid=no-picture]");
    expect([shown?.querySelector(".nopic-kind")?.textContent, shown?.querySelector(".nopic-name")?.textContent]).toEqual([kind, "colorchart.dng"]);
    // A later answer shows the picture again.
    act(() => void img().dispatchEvent(new Event("load")));
    expect(cellOf(0).querySelector("[data-testid=no-picture]")).toBeNull();
  } finally {
    setLanguage("en");
    vi.useRealTimers();
  }
});

test("the star row of the info line fits its tile: smaller stars on narrow tiles, one star and the number below that", () => {
  // Justified rows at the smallest zoom: tiles from a quarter of the row height to twice it.
  const shapes = [
    [100, 400],
    [200, 400],
    [300, 400],
    [400, 300],
    [800, 400],
  ];
  render(
    props(itemListFromRows(shapes.map(([width, height], i) => row(i + 1, { width, height, rating: 3 }))), {
      mode: "justified",
      zoom: 75,
      showInfo: true,
      infoField: "rating",
    }),
  );
  const seen = cells().map((c) => {
    const stars = [...c.querySelectorAll(".ig-info svg")].map((svg) => Number(svg.getAttribute("width")));
    return { width: parseFloat(c.style.width), stars, text: c.querySelector(".ig-info")!.textContent };
  });
  expect(seen).toHaveLength(shapes.length);
  for (const { width, stars, text } of seen) {
    if (stars.length === 1) {
      // Too narrow for five of the smallest.
      expect(5 * 6 + 4 + 4).toBeGreaterThan(width);
      expect(text).toBe("3");
    } else {
      expect(stars).toHaveLength(5);
      expect(new Set(stars).size).toBe(1);
      expect(stars[0]).toBeLessThanOrEqual(10);
      expect(5 * stars[0] + 4 + 4).toBeLessThanOrEqual(width);
    }
  }
  // Every way of showing it comes up: full stars, smaller ones and the compact form.
  const kinds = new Set(seen.map(({ stars }) => (stars.length === 1 ? "compact" : stars[0] === 10 ? "full" : "smaller")));
  expect([...kinds].sort()).toEqual(["compact", "full", "smaller"]);
});

test("a layout taller than the canvas limit is mapped: the layer holds still and rows shift by the offset", LONG, async () => {
  // 30000 list rows of 300 pixels: 9,000,021 pixels of layout.
  const n = 30_000;
  render(props(itemListFromRows(rows(n)), { mode: "list", zoom: 900 }));
  const canvas = container.querySelector<HTMLElement>(".ig-canvas")!;
  expect(canvas.style.height).toBe("8000000px");
  expect(container.querySelector(".ig-layer")!.classList.contains("mapped")).toBe(true);
  const l = computeLayout(new Float32Array(n).fill(1.5), "list", WIDTH, 900, 0);
  const ratio = (l.totalHeight - HEIGHT) / (8_000_000 - HEIGHT);
  await scrollTo(8_000_000 - HEIGHT);
  const shown = cells().map((c) => Number(c.dataset.index));
  expect(shown).toContain(n - 1);
  const offset = (8_000_000 - HEIGHT) * ratio;
  expect(Number.parseFloat(cellOf(n - 1).style.top)).toBeCloseTo(l.y[n - 1] - offset, 3);
});

test("changing the zoom in the middle of the list keeps the first visible item at the top", async () => {
  const n = 5000;
  const items = itemListFromRows(rows(n));
  render(props(items, { zoom: 170 }));
  const before = computeLayout(new Float32Array(n).fill(1.5), "grid", WIDTH, 170, 0);
  const top = before.y[2500] + 40;
  await scrollTo(top);
  render(props(items, { zoom: 300 }));
  const after = computeLayout(new Float32Array(n).fill(1.5), "grid", WIDTH, 300, 0);
  const within = (top - before.y[2500]) / before.ch[2500];
  expect(scroller().scrollTop).toBeCloseTo(after.y[2500] + within * after.ch[2500], 3);
});

test("the grid keeping its place across a zoom is no fast scroll: thumbnails and the band stay", LONG, async () => {
  const n = 5000;
  const items = itemListFromRows(rows(n));
  render(props(items, { zoom: 300 }));
  const before = computeLayout(new Float32Array(n).fill(1.5), "grid", WIDTH, 300, 0);
  await scrollTo(before.y[2500] + 40);
  await act(() => new Promise((r) => setTimeout(r, 250)));
  render(props(items, { zoom: 100 }));
  await scrollTo(scroller().scrollTop); // the scroll event the move sends
  const shown = cells();
  expect(shown.filter((c) => !c.querySelector("img")).map((c) => c.dataset.index)).toEqual([]);
  // The band around the view stays: nothing took this for a fast scroll.
  const after = computeLayout(new Float32Array(n).fill(1.5), "grid", WIDTH, 100, 0);
  const top = scroller().scrollTop;
  expect(shown.some((c) => after.y[Number(c.dataset.index)] >= top + HEIGHT)).toBe(true);
});

describe("hover preview", () => {
  const hoverSettings = { videoHoverPlay: true, viewerHoverZoom: true, middleOpens: true };

  test("a video plays over the hovered cell after half a second; a new list ends the hover", () => {
    vi.useFakeTimers();
    try {
      const list = itemListFromRows([row(1, { ext: "mp4", name: "a.mp4" }), row(2)]);
      render(props(list, { hover: hoverSettings }));
      mouse(cellOf(0).querySelector("img")!, "mouseover");
      act(() => {
        vi.advanceTimersByTime(400);
      });
      expect(container.querySelector("video")).toBeNull();
      act(() => {
        vi.advanceTimersByTime(150);
      });
      expect(container.querySelector("video")!.getAttribute("src")).toBe("http://stream.localhost/1?v=5001&l=");
      render(props(itemListFromRows([row(1, { ext: "mp4", name: "a.mp4" }), row(2)]), { hover: hoverSettings }));
      expect(container.querySelector("video")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test("no hover while a button is held, in the list layout, or with the preview off", () => {
    vi.useFakeTimers();
    try {
      const list = itemListFromRows([row(1, { ext: "mp4", name: "a.mp4" })]);
      render(props(list, { hover: hoverSettings }));
      mouse(cellOf(0), "mouseover", { buttons: 1 });
      render(props(list, { hover: null }));
      mouse(cellOf(0), "mouseover");
      act(() => {
        vi.advanceTimersByTime(1000);
      });
      expect(container.querySelector("video, .ig-zoom-btn")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test("the zoom button shows the 1024 thumbnail beside the cell after 200 ms; audio and fonts have none", () => {
    vi.useFakeTimers();
    try {
      const list = itemListFromRows([row(1), row(2, { ext: "mp3", name: "b.mp3" })]);
      render(props(list, { hover: hoverSettings }));
      mouse(cellOf(0), "mouseover");
      const btn = cellOf(0).querySelector(".ig-zoom-btn")!;
      act(() => void btn.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
      act(() => {
        vi.advanceTimersByTime(250);
      });
      const preview = document.querySelector(".ig-zoom-preview img");
      expect(preview?.getAttribute("src")).toBe("http://thumb.localhost/1?s=1024&v=5001&l=");
      mouse(cellOf(1), "mouseover");
      expect(cellOf(1).querySelector(".ig-zoom-btn")).toBeNull();
      expect(document.querySelector(".ig-zoom-preview")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test("the middle button on a cell goes to the main window's action when asked for", () => {
    const onMiddleClick = vi.fn();
    render(props(itemListFromRows(rows(3)), { hover: hoverSettings, onMiddleClick }));
    mouse(cellOf(2), "mousedown", { button: 1 });
    expect(onMiddleClick).toHaveBeenCalledWith(2);
    render(props(itemListFromRows(rows(3)), { hover: { ...hoverSettings, middleOpens: false }, onMiddleClick }));
    mouse(cellOf(1), "mousedown", { button: 1 });
    expect(onMiddleClick).toHaveBeenCalledTimes(1);
  });
});

test.each([
  [170, 40],
  [100, (966 - 8 * 8) / 9 / 4],
])("a bookmark whose image fails shows its icon at a quarter of the image height, within 16..40 (zoom %i)", (zoom, size) => {
  vi.useFakeTimers();
  try {
    render(props(itemListFromRows([row(1, { ext: "url", name: "site.url" })]), { zoom }));
    act(() => void cellOf(0).querySelector("img")!.dispatchEvent(new Event("error")));
    expect(Number(cellOf(0).querySelector(".ig-bookmark")!.getAttribute("width"))).toBeCloseTo(size, 4);
  } finally {
    vi.useRealTimers();
  }
});

describe("audio on hover", () => {
  const hoverSettings = { videoHoverPlay: true, viewerHoverZoom: true, middleOpens: false };

  function hoverAudio() {
    const list = itemListFromRows([row(1, { ext: "mp3", name: "song.mp3" })]);
    render(props(list, { hover: hoverSettings }));
    mouse(cellOf(0), "mouseover");
    act(() => {
      vi.advanceTimersByTime(250);
    });
    return container.querySelector<HTMLAudioElement>("audio");
  }

  test.each([
    [null, true],
    ["true", true],
    ["false", false],
  ])("after 200 ms a player starts; with the stored flag %s it plays by itself: %s", (flag, auto) => {
    vi.useFakeTimers();
    try {
      if (flag !== null) localStorage.setItem("quarn.audio.hoverAutoplay", flag);
      const audio = hoverAudio()!;
      expect(audio.getAttribute("src")).toBe("http://stream.localhost/1?v=5001&l=");
      expect(audio.autoplay).toBe(auto);
    } finally {
      vi.useRealTimers();
    }
  });

  test("the play button stores the choice and shows the time", () => {
    vi.useFakeTimers();
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    try {
      const audio = hoverAudio()!;
      const btn = container.querySelector<HTMLButtonElement>(".ig-audio-btn")!;
      expect(btn.textContent).toBe("00:00");
      // Paused at first (jsdom plays nothing): pressing plays and remembers it.
      Object.defineProperty(audio, "paused", { configurable: true, get: () => true });
      mouse(btn, "click");
      expect(play).toHaveBeenCalled();
      expect(localStorage.getItem("quarn.audio.hoverAutoplay")).toBe("true");
      Object.defineProperty(audio, "paused", { configurable: true, get: () => false });
      mouse(btn, "click");
      expect(pause).toHaveBeenCalled();
      expect(localStorage.getItem("quarn.audio.hoverAutoplay")).toBe("false");
    } finally {
      play.mockRestore();
      pause.mockRestore();
      vi.useRealTimers();
    }
  });
});
