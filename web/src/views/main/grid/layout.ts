// Cell geometry of the four layouts. Everything is computed in one pass over
// the items into typed arrays, so a million items cost a few arrays and the
// visible part is found by binary search.
import type { Layout as LayoutMode } from "../../../settings/uiSettings";

export type { LayoutMode };

export const SIDE_PAD = 17;
export const GAP = 8;
export const TOP_PAD = 5;
export const BOTTOM_PAD = 16;
/** Browsers stop honouring heights far beyond this; taller layouts are mapped. */
export const MAX_CANVAS = 8_000_000;
export const MIN_ZOOM = 75;
export const MAX_ZOOM = 900;

export const usableWidth = (containerWidth: number) => Math.max(50, containerWidth - 2 * SIDE_PAD);

export function captionHeight(mode: LayoutMode, showName: boolean, showInfo: boolean): number {
  if (mode === "list") return 0;
  return (showName ? 22 : 0) + (showInfo ? 20 : 0);
}

export const columnCount = (usable: number, zoom: number) => Math.max(1, Math.floor((usable + GAP) / (zoom + GAP)));

export const listRowHeight = (zoom: number) => Math.max(32, Math.round(zoom / 3));

export interface GridLayout {
  mode: LayoutMode;
  width: number;
  zoom: number;
  caption: number;
  count: number;
  x: Float32Array;
  w: Float32Array;
  y: Float64Array;
  /** Image height. */
  ih: Float32Array;
  /** Cell height: image and caption. */
  ch: Float32Array;
  /** Row of the item, or its column in the waterfall. */
  rowOf: Int32Array;
  rowCount: number;
  rowStart: Int32Array;
  /** One past the row's last item. */
  rowEnd: Int32Array;
  rowTop: Float64Array;
  rowHeight: Float32Array;
  rowImgH: Float32Array;
  /** Waterfall only: the items of each column, top to bottom. */
  cols: Int32Array[];
  totalHeight: number;
}

function blank(mode: LayoutMode, width: number, zoom: number, caption: number, n: number, maxRows: number): GridLayout {
  return {
    mode,
    width,
    zoom,
    caption,
    count: n,
    x: new Float32Array(n),
    w: new Float32Array(n),
    y: new Float64Array(n),
    ih: new Float32Array(n),
    ch: new Float32Array(n),
    rowOf: new Int32Array(n),
    rowCount: 0,
    rowStart: new Int32Array(maxRows),
    rowEnd: new Int32Array(maxRows),
    rowTop: new Float64Array(maxRows),
    rowHeight: new Float32Array(maxRows),
    rowImgH: new Float32Array(maxRows),
    cols: [],
    totalHeight: 0,
  };
}

// Row arrays are sized for the worst case, one row per item. Justified rows
// hold several items each, so the rows made are copied out and the worst-case
// arrays dropped: a view of them would keep all their room alive with the
// layout (tens of megabytes for a million items).
function trimRows(l: GridLayout): GridLayout {
  const r = l.rowCount;
  if (r === l.rowStart.length) return l;
  l.rowStart = l.rowStart.slice(0, r);
  l.rowEnd = l.rowEnd.slice(0, r);
  l.rowTop = l.rowTop.slice(0, r);
  l.rowHeight = l.rowHeight.slice(0, r);
  l.rowImgH = l.rowImgH.slice(0, r);
  return l;
}

function pushRow(l: GridLayout, start: number, end: number, top: number, imgH: number): number {
  const r = l.rowCount++;
  l.rowStart[r] = start;
  l.rowEnd[r] = end;
  l.rowTop[r] = top;
  l.rowImgH[r] = imgH;
  l.rowHeight[r] = imgH + l.caption;
  return r;
}

/**
 * Lays out `aspects.length` items (width over height, already clamped) for a
 * container of `containerWidth` pixels.
 */
export function computeLayout(
  aspects: ArrayLike<number>,
  mode: LayoutMode,
  containerWidth: number,
  zoom: number,
  caption: number,
): GridLayout {
  const n = aspects.length;
  const W = usableWidth(containerWidth);
  if (mode === "list") {
    const l = blank(mode, containerWidth, zoom, 0, n, n);
    const h = listRowHeight(zoom);
    for (let i = 0; i < n; i++) {
      const top = TOP_PAD + i * h;
      pushRow(l, i, i + 1, top, h);
      l.x[i] = SIDE_PAD;
      l.w[i] = W;
      l.y[i] = top;
      l.ih[i] = h;
      l.ch[i] = h;
      l.rowOf[i] = i;
    }
    l.totalHeight = TOP_PAD + n * h + BOTTOM_PAD;
    return trimRows(l);
  }
  if (mode === "grid") {
    const cols = columnCount(W, zoom);
    const s = (W - GAP * (cols - 1)) / cols;
    const rows = Math.ceil(n / cols);
    const l = blank(mode, containerWidth, zoom, caption, n, rows);
    const step = s + caption + GAP;
    for (let r = 0; r < rows; r++) {
      const top = TOP_PAD + r * step;
      const start = r * cols;
      const end = Math.min(n, start + cols);
      pushRow(l, start, end, top, s);
      for (let i = start; i < end; i++) {
        l.x[i] = SIDE_PAD + (i - start) * (s + GAP);
        l.w[i] = s;
        l.y[i] = top;
        l.ih[i] = s;
        l.ch[i] = s + caption;
        l.rowOf[i] = r;
      }
    }
    l.totalHeight = TOP_PAD + rows * step - GAP + BOTTOM_PAD;
    return trimRows(l);
  }
  if (mode === "waterfall") {
    const cols = columnCount(W, zoom);
    const c = (W - GAP * (cols - 1)) / cols;
    const l = blank(mode, containerWidth, zoom, caption, n, 0);
    const heights = new Float64Array(cols).fill(TOP_PAD);
    const sizes = new Int32Array(cols);
    for (let i = 0; i < n; i++) {
      let col = 0;
      for (let k = 1; k < cols; k++) if (heights[k] < heights[col]) col = k;
      const ih = c / aspects[i];
      l.x[i] = SIDE_PAD + col * (c + GAP);
      l.w[i] = c;
      l.y[i] = heights[col];
      l.ih[i] = ih;
      l.ch[i] = ih + caption;
      l.rowOf[i] = col;
      heights[col] += ih + caption + GAP;
      sizes[col]++;
    }
    l.cols = Array.from(sizes, (size) => new Int32Array(size));
    const fill = new Int32Array(cols);
    for (let i = 0; i < n; i++) {
      const col = l.rowOf[i];
      l.cols[col][fill[col]++] = i;
    }
    let tallest = TOP_PAD;
    for (let k = 0; k < cols; k++) tallest = Math.max(tallest, heights[k]);
    l.totalHeight = (n === 0 ? TOP_PAD : tallest - GAP) + BOTTOM_PAD;
    return trimRows(l);
  }

  // Justified: rows of equal height, filled edge to edge, near the zoom.
  const t = zoom;
  const l = blank(mode, containerWidth, zoom, caption, n, n);
  let top = TOP_PAD;
  let start = 0;
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const a = aspects[i];
    const k = i - start + 1;
    const h = (W - GAP * (k - 1)) / (sum + a);
    if (h > t) {
      sum += a;
      continue;
    }
    if (k > 1) {
      const h0 = (W - GAP * (k - 2)) / sum;
      if (h0 - t < t - h) {
        top = placeRow(l, aspects, start, i, top, h0);
        start = i;
        sum = a;
        continue;
      }
    }
    top = placeRow(l, aspects, start, i + 1, top, h);
    start = i + 1;
    sum = 0;
  }
  if (start < n) top = placeRow(l, aspects, start, n, top, t);
  l.totalHeight = (l.rowCount === 0 ? TOP_PAD : top - GAP) + BOTTOM_PAD;
  return trimRows(l);
}

// One justified row at height h; gives the top of the next row.
function placeRow(l: GridLayout, aspects: ArrayLike<number>, start: number, end: number, top: number, h: number): number {
  const r = pushRow(l, start, end, top, h);
  const ch = h + l.caption;
  let x = SIDE_PAD;
  for (let i = start; i < end; i++) {
    const w = aspects[i] * h;
    l.x[i] = x;
    l.w[i] = w;
    l.y[i] = top;
    l.ih[i] = h;
    l.ch[i] = ch;
    l.rowOf[i] = r;
    x += w + GAP;
  }
  return top + ch + GAP;
}

/** The band drawn around the visible part, above and below. */
export const overscan = (viewHeight: number) => Math.max(200, viewHeight / 2);

// First index in [lo, hi) whose bottom (y + h) is not above `edge`.
function firstBottomAtOrBelow(count: number, bottomAt: (i: number) => number, edge: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (bottomAt(mid) < edge) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Items whose cells reach into [top, bottom) of the layout, in list order for row layouts. */
export function itemsInBand(l: GridLayout, top: number, bottom: number): number[] {
  const out: number[] = [];
  if (l.mode === "waterfall") {
    for (const col of l.cols) {
      let p = firstBottomAtOrBelow(col.length, (k) => l.y[col[k]] + l.ch[col[k]], top);
      for (; p < col.length && l.y[col[p]] < bottom; p++) out.push(col[p]);
    }
    return out;
  }
  let r = firstBottomAtOrBelow(l.rowCount, (k) => l.rowTop[k] + l.rowHeight[k], top);
  for (; r < l.rowCount && l.rowTop[r] < bottom; r++) {
    for (let i = l.rowStart[r]; i < l.rowEnd[r]; i++) out.push(i);
  }
  return out;
}

/** What to render for a view of `viewHeight` pixels at layout offset `offset`, with or without the band around it. */
export function visibleItems(l: GridLayout, offset: number, viewHeight: number, withBand = true): number[] {
  const band = withBand ? overscan(viewHeight) : 0;
  return itemsInBand(l, offset - band, offset + viewHeight + band);
}

/** Cells that intersect a rectangle in layout coordinates. */
export function itemsInRect(l: GridLayout, x0: number, y0: number, x1: number, y1: number): number[] {
  const left = Math.min(x0, x1);
  const right = Math.max(x0, x1);
  const top = Math.min(y0, y1);
  const bottom = Math.max(y0, y1);
  return itemsInBand(l, top, bottom)
    .filter((i) => l.x[i] <= right && l.x[i] + l.w[i] >= left && l.y[i] <= bottom && l.y[i] + l.ch[i] >= top)
    .sort((a, b) => a - b);
}

export interface ScrollMap {
  /** Height of the scrolling canvas. */
  canvas: number;
  /** Layout pixels per scrolled pixel. */
  ratio: number;
}

export function scrollMap(totalHeight: number, viewHeight: number): ScrollMap {
  if (totalHeight <= MAX_CANVAS) return { canvas: totalHeight, ratio: 1 };
  return { canvas: MAX_CANVAS, ratio: (totalHeight - viewHeight) / Math.max(1, MAX_CANVAS - viewHeight) };
}

/** The layout offset that shows item `index` with 8 pixels to spare, or null when it is shown already. */
export function offsetToShow(l: GridLayout, index: number, offset: number, viewHeight: number): number | null {
  if (index < 0 || index >= l.count) return null;
  const top = l.y[index] - GAP;
  const bottom = l.y[index] + l.ch[index] + GAP;
  if (top < offset) return Math.max(0, top);
  if (bottom > offset + viewHeight) return Math.max(0, Math.min(bottom - viewHeight, top));
  return null;
}

export interface Anchor {
  index: number;
  /** Where the view's top edge lies inside the cell, 0 at its top, 1 at its bottom. */
  within: number;
}

/** The first item seen at layout offset `offset`, to keep in place across a relayout. */
export function anchorAt(l: GridLayout, offset: number): Anchor | null {
  if (l.count === 0 || offset <= 0) return null;
  const found = itemsInBand(l, offset, offset + 1);
  let index = -1;
  for (const i of found) if (index < 0 || l.y[i] < l.y[index] || (l.y[i] === l.y[index] && i < index)) index = i;
  if (index < 0) {
    // In a gap between rows: the next cell down.
    const below = itemsInBand(l, offset, offset + GAP + 1);
    if (below.length === 0) return null;
    index = Math.min(...below);
  }
  const ch = l.ch[index] || 1;
  return { index, within: (offset - l.y[index]) / ch };
}

export function offsetOfAnchor(l: GridLayout, a: Anchor): number {
  if (a.index >= l.count) return 0;
  return Math.max(0, l.y[a.index] + a.within * l.ch[a.index]);
}

/** The item above (-1) or below (+1) `index`, or `index` itself when there is none. */
export function verticalNeighbor(l: GridLayout, index: number, direction: number): number {
  if (index < 0 || index >= l.count) return index;
  const dir = direction < 0 ? -1 : 1;
  if (l.mode === "waterfall") {
    const col = l.cols[l.rowOf[index]];
    let lo = 0;
    let hi = col.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (col[mid] < index) lo = mid + 1;
      else hi = mid;
    }
    const p = lo + dir;
    return p >= 0 && p < col.length ? col[p] : index;
  }
  const r = l.rowOf[index] + dir;
  if (r < 0 || r >= l.rowCount) return index;
  const centre = l.x[index] + l.w[index] / 2;
  let best = l.rowStart[r];
  let bestDist = Infinity;
  for (let i = l.rowStart[r]; i < l.rowEnd[r]; i++) {
    const d = Math.abs(l.x[i] + l.w[i] / 2 - centre);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

/** The zoom that changes the column count by `step` (+1 fewer, larger cells), or `zoom` when that cannot be. */
export function columnZoomStep(containerWidth: number, zoom: number, step: number): number {
  const W = usableWidth(containerWidth);
  const n = columnCount(W, zoom);
  const next = Math.max(1, n - step);
  if (next === n) return zoom;
  const z = Math.floor(((W + GAP) / next - GAP) / 5 + 1e-9) * 5;
  return z < MIN_ZOOM || z > MAX_ZOOM ? zoom : z;
}
