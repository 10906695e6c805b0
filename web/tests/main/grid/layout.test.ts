import { describe, expect, test } from "vitest";
import { aspectOf } from "../../../src/views/main/model/kinds";
import {
  MAX_CANVAS,
  anchorAt,
  captionHeight,
  columnCount,
  columnZoomStep,
  computeLayout,
  itemsInBand,
  itemsInRect,
  offsetOfAnchor,
  offsetToShow,
  scrollMap,
  usableWidth,
  verticalNeighbor,
  visibleItems,
  type GridLayout,
  type LayoutMode,
} from "../../../src/views/main/grid/layout";

const MODES: LayoutMode[] = ["justified", "waterfall", "grid", "list"];

// A repeatable spread of shapes, portrait to panorama.
function aspects(n: number, seed = 7): Float32Array {
  const out = new Float32Array(n);
  let s = seed;
  for (let i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    out[i] = aspectOf(200 + (s % 1800), 200 + ((s >> 8) % 1400));
  }
  return out;
}

const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 3);

describe("shapes and sizes", () => {
  test.each([
    [300, 200, 1.5],
    [0, 200, 1.5],
    [300, 0, 1.5],
    [null, 200, 1.5],
    [300, undefined, 1.5],
    [10000, 1000, 4],
    [1000, 10000, 0.25],
    [200, 200, 1],
  ])("aspect of %s × %s is %s", (w, h, want) => {
    expect(aspectOf(w, h)).toBeCloseTo(want, 6);
  });

  test.each([
    [1000, 966],
    [84, 50],
    [40, 50],
    [0, 50],
  ])("a container of %i pixels is %i usable", (width, usable) => {
    expect(usableWidth(width)).toBe(usable);
  });

  test.each([
    ["justified", true, true, 42],
    ["grid", true, false, 22],
    ["waterfall", false, true, 20],
    ["list", true, true, 0],
  ] as const)("caption of %s (name %s, info %s) is %i", (mode, name, info, h) => {
    expect(captionHeight(mode, name, info)).toBe(h);
  });

  test.each([
    [966, 170, 5],
    [966, 235, 4],
    [966, 900, 1],
    [50, 170, 1],
    [2000, 75, 24],
  ])("%i usable pixels at zoom %i give %i columns", (w, zoom, n) => {
    expect(columnCount(w, zoom)).toBe(n);
  });
});

describe("column-based zoom step", () => {
  test.each([
    ["one column fewer", 1000, 170, 1, 235],
    ["one column more", 1000, 170, -1, 150],
    ["already one column", 1000, 900, 1, 900],
    ["the larger cell would pass 900", 2000, 900, 1, 900],
    ["the smaller cell would fall below 75", 300, 75, -1, 75],
    ["two steps at once", 1000, 170, 2, 315],
  ])("%s", (_name, width, zoom, step, want) => {
    expect(columnZoomStep(width, zoom, step)).toBe(want);
  });

  test("the new zoom really gives the new column count", () => {
    const z = columnZoomStep(1000, 170, 1);
    expect(computeLayout(aspects(12), "grid", 1000, z, 0).rowEnd[0]).toBe(4);
    expect(computeLayout(aspects(12), "grid", 1000, 170, 0).rowEnd[0]).toBe(5);
  });
});

describe("justified rows", () => {
  test("a row that the next item would make much lower than the zoom closes without it", () => {
    const l = computeLayout(new Float32Array([1.5, 1.5, 1.5, 1.5]), "justified", 1000, 200, 0);
    expect(l.rowCount).toBe(2);
    expect([l.rowStart[0], l.rowEnd[0]]).toEqual([0, 3]);
    close(l.rowImgH[0], (966 - 16) / 4.5);
    // Edge to edge.
    close(l.x[2] + l.w[2], 17 + 966);
    // The last, incomplete row stays at the zoom height and is not stretched.
    expect([l.rowStart[1], l.rowEnd[1]]).toEqual([3, 4]);
    close(l.rowImgH[1], 200);
    close(l.w[3], 300);
    close(l.y[3], 5 + (966 - 16) / 4.5 + 8);
  });

  test("an item that keeps the row nearer to the zoom joins it and closes it", () => {
    const l = computeLayout(new Float32Array([1.5, 1.5, 1.5, 0.25, 1.5]), "justified", 1000, 200, 0);
    expect([l.rowStart[0], l.rowEnd[0]]).toEqual([0, 4]);
    close(l.rowImgH[0], (966 - 24) / 4.75);
    close(l.x[3] + l.w[3], 983);
    expect([l.rowStart[1], l.rowEnd[1]]).toEqual([4, 5]);
  });

  test("cells are aspect × row height, 8 pixels apart, and the caption is under each image", () => {
    const a = aspects(500);
    const l = computeLayout(a, "justified", 1280, 180, 42);
    for (let r = 0; r < l.rowCount; r++) {
      for (let i = l.rowStart[r]; i < l.rowEnd[r]; i++) {
        close(l.w[i], a[i] * l.rowImgH[r]);
        close(l.ch[i], l.ih[i] + 42);
        if (i > l.rowStart[r]) close(l.x[i], l.x[i - 1] + l.w[i - 1] + 8);
      }
      if (r > 0) close(l.rowTop[r], l.rowTop[r - 1] + l.rowHeight[r - 1] + 8);
      if (r < l.rowCount - 1) close(l.x[l.rowEnd[r] - 1] + l.w[l.rowEnd[r] - 1], 17 + 1280 - 34);
    }
    close(l.totalHeight, l.rowTop[l.rowCount - 1] + l.rowHeight[l.rowCount - 1] + 16);
  });

  test("a narrow container lays out at the usable width 50", () => {
    const l = computeLayout(new Float32Array([1, 1]), "justified", 30, 100, 0);
    close(l.x[0] + l.w[0], 17 + 50);
  });
});

describe("grid, waterfall and list", () => {
  test("grid cells are square, in rows of the column count", () => {
    const l = computeLayout(aspects(11), "grid", 1000, 170, 22);
    const s = (966 - 8 * 4) / 5;
    expect(l.rowCount).toBe(3);
    close(l.w[7], s);
    close(l.ih[7], s);
    close(l.x[7], 17 + 2 * (s + 8));
    close(l.y[7], 5 + (s + 22 + 8));
    close(l.totalHeight, 5 + 3 * (s + 22 + 8) - 8 + 16);
  });

  test("waterfall puts each item into the shortest column, the first of equals", () => {
    // Column width (966 - 8) / 2 = 479 at zoom 400.
    const l = computeLayout(new Float32Array([1, 2, 4, 1]), "waterfall", 1000, 400, 0);
    expect(Array.from(l.rowOf)).toEqual([0, 1, 1, 1]);
    close(l.y[1], 5);
    close(l.y[2], 5 + 479 / 2 + 8);
    close(l.y[3], 5 + 479 / 2 + 8 + 479 / 4 + 8);
    expect(l.cols.map((c) => Array.from(c))).toEqual([[0], [1, 2, 3]]);
    close(l.totalHeight, 5 + 479 / 2 + 8 + 479 / 4 + 8 + 479 + 8 - 8 + 16);
  });

  test.each([
    [75, 32],
    [96, 32],
    [300, 100],
    [900, 300],
  ])("list rows at zoom %i are %i pixels, with no gap", (zoom, h) => {
    const l = computeLayout(aspects(10), "list", 1000, zoom, 42);
    expect(l.caption).toBe(0);
    close(l.y[9], 5 + 9 * h);
    close(l.w[4], 966);
    close(l.totalHeight, 5 + 10 * h + 16);
  });

  test.each(MODES)("%s lays out an empty list", (mode) => {
    const l = computeLayout(new Float32Array(0), mode, 800, 200, 22);
    expect(l.count).toBe(0);
    expect(visibleItems(l, 0, 600)).toEqual([]);
    expect(l.totalHeight).toBeGreaterThanOrEqual(0);
  });
});

// Every item whose cell reaches into the band, found by looking at each one.
function bruteBand(l: GridLayout, top: number, bottom: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < l.count; i++) if (l.y[i] + l.ch[i] >= top && l.y[i] < bottom) out.push(i);
  return out;
}

describe("visible range", () => {
  test.each(MODES)("%s: the binary search finds exactly the cells in the band", (mode) => {
    const l = computeLayout(aspects(3000), mode, 1200, 160, 22);
    for (const top of [0, 1234.5, l.totalHeight / 2, l.totalHeight - 300]) {
      const got = itemsInBand(l, top, top + 700).sort((a, b) => a - b);
      expect(got).toEqual(bruteBand(l, top, top + 700));
    }
  });

  test.each([
    [300, 200],
    [1000, 500],
  ])("a view of %i pixels renders %i pixels beyond it on each side", (view, band) => {
    const l = computeLayout(aspects(2000), "list", 1000, 75, 0);
    const offset = 5 + 1000 * 32;
    expect(visibleItems(l, offset, view)).toEqual(bruteBand(l, offset - band, offset + view + band));
    expect(visibleItems(l, offset, view)[0]).toBe(1000 - Math.ceil(band / 32));
  });

  test("a million items: the layout is made and only a band of it is drawn", { timeout: 30_000 }, () => {
    const n = 1_000_000;
    for (const mode of ["justified", "grid"] as const) {
      const l = computeLayout(aspects(n), mode, 1400, 170, 0);
      const shown = visibleItems(l, l.totalHeight / 2, 900);
      expect(shown.length).toBeGreaterThan(0);
      expect(shown.length).toBeLessThan(200);
      expect(l.y[n - 1]).toBeGreaterThan(MAX_CANVAS);
    }
  });
});

describe("very tall lists", () => {
  test("200000 list rows scroll over their whole length in a canvas of 8,000,000 pixels", () => {
    const n = 200_000;
    const l = computeLayout(aspects(n), "list", 1000, 150, 0);
    const view = 800;
    expect(l.totalHeight).toBeGreaterThan(MAX_CANVAS);
    const m = scrollMap(l.totalHeight, view);
    expect(m.canvas).toBe(MAX_CANVAS);
    const bottomOffset = (m.canvas - view) * m.ratio;
    close(bottomOffset, l.totalHeight - view);
    const last = visibleItems(l, bottomOffset, view);
    expect(last).toContain(n - 1);
    expect(visibleItems(l, 0, view)).toContain(0);
  });

  test("short layouts scroll one to one", () => {
    expect(scrollMap(5000, 800)).toEqual({ canvas: 5000, ratio: 1 });
  });
});

describe("keeping the place and scrolling to an item", () => {
  test.each([
    ["justified", 170, 300],
    ["grid", 170, 120],
    ["waterfall", 200, 260],
    ["list", 150, 300],
  ] as const)("%s: changing the zoom from the middle keeps the item at the top", (mode, from, to) => {
    const a = aspects(5000);
    const before = computeLayout(a, mode, 1200, from, 0);
    const offset = before.totalHeight / 2;
    const anchor = anchorAt(before, offset)!;
    expect(anchor).not.toBeNull();
    const after = computeLayout(a, mode, 1200, to, 0);
    const next = offsetOfAnchor(after, anchor);
    // The same item, at the same place inside it, is at the top of the view.
    close(next, after.y[anchor.index] + anchor.within * after.ch[anchor.index]);
    expect(itemsInBand(after, next, next + 1)).toContain(anchor.index);
  });

  test("a width change keeps the item too", () => {
    const a = aspects(3000);
    const before = computeLayout(a, "justified", 1400, 200, 22);
    const anchor = anchorAt(before, 20000)!;
    const after = computeLayout(a, "justified", 900, 200, 22);
    const next = offsetOfAnchor(after, anchor);
    expect(itemsInBand(after, next, next + 1)).toContain(anchor.index);
  });

  test("at the top there is nothing to keep", () => {
    expect(anchorAt(computeLayout(aspects(10), "grid", 1000, 170, 0), 0)).toBeNull();
  });

  test.each([
    ["below the view: its bottom edge 8 pixels above the view's", 100, 0, 600, 5 + 100 * 50 + 50 + 8 - 600],
    ["above the view: its top 8 pixels below the view's", 10, 3000, 600, 5 + 10 * 50 - 8],
    ["inside the view: nothing", 3, 0, 600, null],
    ["outside the list: nothing", 500, 0, 600, null],
    ["negative: nothing", -1, 0, 600, null],
  ])("scrollToIndex, %s", (_name, index, offset, view, want) => {
    const l = computeLayout(aspects(200), "list", 1000, 150, 0);
    const got = offsetToShow(l, index, offset, view);
    if (want === null) expect(got).toBeNull();
    else close(got!, want);
  });
});

describe("vertical neighbours", () => {
  test("arrow up on the first row and down on the last return the same item", () => {
    const l = computeLayout(aspects(23), "grid", 1000, 170, 0);
    expect(verticalNeighbor(l, 2, -1)).toBe(2);
    expect(verticalNeighbor(l, 21, 1)).toBe(21);
  });

  test("grid: the cell straight above or below; a short last row gives its closest cell", () => {
    const l = computeLayout(aspects(23), "grid", 1000, 170, 0);
    expect(verticalNeighbor(l, 7, 1)).toBe(12);
    expect(verticalNeighbor(l, 7, -1)).toBe(2);
    expect(verticalNeighbor(l, 19, 1)).toBe(22);
  });

  test("justified: the item whose centre is closest", () => {
    // Row 0: three 1.5 items (centres 175, 500, 825); row 1: one wide item and two narrow ones (373, 797, 924).
    const l = computeLayout(new Float32Array([1.5, 1.5, 1.5, 3, 0.5, 0.5, 3, 1.5]), "justified", 1000, 200, 0);
    expect([l.rowStart[1], l.rowEnd[1]]).toEqual([3, 6]);
    expect(verticalNeighbor(l, 0, 1)).toBe(3);
    expect(verticalNeighbor(l, 1, 1)).toBe(3);
    expect(verticalNeighbor(l, 2, 1)).toBe(4);
    expect(verticalNeighbor(l, 5, -1)).toBe(2);
    expect(verticalNeighbor(l, 4, -1)).toBe(2);
  });

  test("waterfall: the previous and next item of the same column", () => {
    const l = computeLayout(new Float32Array([1, 2, 4, 1, 1]), "waterfall", 1000, 400, 0);
    expect(verticalNeighbor(l, 2, -1)).toBe(1);
    expect(verticalNeighbor(l, 2, 1)).toBe(3);
    expect(verticalNeighbor(l, 0, 1)).toBe(4);
    expect(verticalNeighbor(l, 1, -1)).toBe(1);
  });
});

describe("box select geometry", () => {
  const l = computeLayout(aspects(30), "grid", 1000, 170, 0);
  const s = (966 - 32) / 5;
  test.each([
    ["two cells of the first row", 20, 10, 17 + s + 20, 30, [0, 1]],
    ["drawn backwards", 17 + s + 20, 30, 20, 10, [0, 1]],
    ["down over two rows", 20, 10, 30, 5 + s + 20, [0, 5]],
    ["only the gap between two cells", 17 + s + 1, 10, 17 + s + 6, 40, []],
    ["only the gap between two rows", 100, 5 + s + 2, 300, 5 + s + 6, []],
  ])("%s", (_name, x0, y0, x1, y1, want) => {
    expect(itemsInRect(l, x0, y0, x1, y1)).toEqual(want);
  });
});

describe("growth", () => {
  const plain = (l: GridLayout) => ({
    ...l,
    x: Array.from(l.x),
    w: Array.from(l.w),
    y: Array.from(l.y),
    ih: Array.from(l.ih),
    ch: Array.from(l.ch),
    rowOf: Array.from(l.rowOf),
    rowStart: Array.from(l.rowStart),
    rowEnd: Array.from(l.rowEnd),
    rowTop: Array.from(l.rowTop),
    rowHeight: Array.from(l.rowHeight),
    rowImgH: Array.from(l.rowImgH),
    cols: l.cols.map((c) => Array.from(c)),
  });

  test.each(MODES)("%s: a layout grown page by page is the layout of the whole list", (mode) => {
    const all = aspects(3000, 11);
    // Uneven steps, so pages end inside rows as well as on their ends.
    for (const steps of [[1, 2, 3, 500, 501, 1777, 3000], [7, 3000], [0, 2999, 3000]]) {
      let l: GridLayout | null = null;
      for (const n of steps) {
        const before = l && plain(l);
        const next = computeLayout(all.subarray(0, n), mode, 1300, 220, 20, l);
        // The shorter layout reads as it did, but for the row its end cut.
        if (l && before && l.rowCount > 1) {
          const kept = l.rowStart[l.rowCount - 1];
          expect(Array.from(l.x.subarray(0, kept))).toEqual(before.x.slice(0, kept));
          expect(Array.from(l.y.subarray(0, kept))).toEqual(before.y.slice(0, kept));
        }
        l = next;
        expect(plain(l), `${mode} at ${n} of ${steps.join(",")}`).toEqual(plain(computeLayout(all.subarray(0, n), mode, 1300, 220, 20)));
      }
    }
  });

  test("only the newest layout is extended; an older one or other settings are laid out afresh", () => {
    const all = aspects(2000, 5);
    const a = computeLayout(all.subarray(0, 500), "justified", 1200, 200, 0);
    const b = computeLayout(all.subarray(0, 1000), "justified", 1200, 200, 0, a);
    // From `a` again (say, a render thrown away): `b` stays right.
    const c = computeLayout(all.subarray(0, 1500), "justified", 1200, 200, 0, a);
    expect(plain(b)).toEqual(plain(computeLayout(all.subarray(0, 1000), "justified", 1200, 200, 0)));
    expect(plain(c)).toEqual(plain(computeLayout(all.subarray(0, 1500), "justified", 1200, 200, 0)));
    for (const [mode, width, zoom, caption] of [["grid", 1200, 200, 0], ["justified", 1000, 200, 0], ["justified", 1200, 250, 0], ["justified", 1200, 200, 42]] as const) {
      const d = computeLayout(all, mode, width, zoom, caption, b);
      expect(plain(d)).toEqual(plain(computeLayout(all, mode, width, zoom, caption)));
      expect(plain(b)).toEqual(plain(computeLayout(all.subarray(0, 1000), "justified", 1200, 200, 0)));
    }
  });

  test.each(["grid", "justified", "list"] as const)("%s: a growing layout makes room up to the expected count, not past it", (mode) => {
    const all = aspects(3500);
    let l = computeLayout(all.subarray(0, 2000), mode, 1200, 200, 20);
    // Doubling would make room for 4000 items.
    l = computeLayout(all.subarray(0, 3000), mode, 1200, 200, 20, l, 3500);
    for (const a of [l.x, l.w, l.ih, l.ch, l.rowOf]) expect(a.buffer.byteLength).toBe(3500 * 4);
    expect(l.y.buffer.byteLength).toBe(3500 * 8);
    const last = computeLayout(all, mode, 1200, 200, 20, l, 3500);
    expect(last.x.buffer).toBe(l.x.buffer);
    expect(plain(last)).toEqual(plain(computeLayout(all, mode, 1200, 200, 20)));
    // More items than expected: the room grows on as before.
    const more = aspects(5000);
    more.set(all);
    const past = computeLayout(more, mode, 1200, 200, 20, last, 3500);
    expect(plain(past)).toEqual(plain(computeLayout(more, mode, 1200, 200, 20)));
  });

  test("a shorter layout since extended shows only its own items", () => {
    const all = aspects(100, 3);
    const a = computeLayout(all.subarray(0, 42), "grid", 1000, 170, 0);
    computeLayout(all, "grid", 1000, 170, 0, a);
    expect(Math.max(...itemsInBand(a, 0, a.totalHeight + 1000))).toBe(41);
  });
});

describe("memory", () => {
  test.each(MODES)("%s: the row arrays hold no worst-case room", (mode) => {
    const l = computeLayout(aspects(5000), mode, 1200, 200, 20);
    for (const a of [l.rowStart, l.rowEnd, l.rowTop, l.rowHeight, l.rowImgH]) {
      expect(a.length).toBe(l.rowCount);
      // Room to grow into, never one row per item.
      expect(a.buffer.byteLength).toBeLessThanOrEqual(Math.max(64 * 8, 2 * a.byteLength));
    }
  });
});
