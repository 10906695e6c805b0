// Cell geometry of the four layouts. Everything is computed in one pass over
// the items into typed arrays, so a million items cost a few arrays and the
// visible part is found by binary search.
import type { Layout as LayoutMode } from "../../../settings/uiSettings";
import { capacityFor } from "./itemList";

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

/**
 * The arrays a layout is written into, with room to grow: a list that loads
 * page by page extends the layout of its shorter self in place instead of
 * making every array anew for each page (garbage the page's engine may keep
 * for long). Each layout reads views of its own length; an extension writes
 * only past the rows the shorter layout had finished.
 */
class Room {
  /** The layout last written here: the only one that may be extended. */
  latest: GridLayout | null = null;
  itemCap = 0;
  rowCap = 0;
  x = new Float32Array(0);
  w = new Float32Array(0);
  y = new Float64Array(0);
  ih = new Float32Array(0);
  ch = new Float32Array(0);
  rowOf = new Int32Array(0);
  rowStart = new Int32Array(0);
  rowEnd = new Int32Array(0);
  rowTop = new Float64Array(0);
  rowHeight = new Float32Array(0);
  rowImgH = new Float32Array(0);

  items(n: number, keep: number, expected?: number): void {
    if (n <= this.itemCap) return;
    // A fresh layout is sized exactly; a growing one doubles, up to the count it is expected to reach.
    const cap = keep === 0 ? n : capacityFor(n, this.itemCap, expected, 0);
    this.x = regrow(this.x, cap, keep);
    this.w = regrow(this.w, cap, keep);
    this.y = regrow(this.y, cap, keep);
    this.ih = regrow(this.ih, cap, keep);
    this.ch = regrow(this.ch, cap, keep);
    this.rowOf = regrow(this.rowOf, cap, keep);
    this.itemCap = cap;
  }

  rows(n: number, keep: number): void {
    if (n <= this.rowCap) return;
    const cap = Math.max(n, this.rowCap * 2, 64);
    this.rowStart = regrow(this.rowStart, cap, keep);
    this.rowEnd = regrow(this.rowEnd, cap, keep);
    this.rowTop = regrow(this.rowTop, cap, keep);
    this.rowHeight = regrow(this.rowHeight, cap, keep);
    this.rowImgH = regrow(this.rowImgH, cap, keep);
    this.rowCap = cap;
  }
}

function regrow<T extends Float32Array | Float64Array | Int32Array>(a: T, cap: number, keep: number): T {
  const b = new (a.constructor as new (n: number) => T)(cap);
  if (keep > 0) b.set(a.subarray(0, keep));
  return b;
}

const rooms = new WeakMap<GridLayout, Room>();

function blank(mode: LayoutMode, width: number, zoom: number, caption: number, n: number, room: Room): GridLayout {
  return {
    mode,
    width,
    zoom,
    caption,
    count: n,
    x: room.x,
    w: room.w,
    y: room.y,
    ih: room.ih,
    ch: room.ch,
    rowOf: room.rowOf,
    rowCount: 0,
    rowStart: room.rowStart,
    rowEnd: room.rowEnd,
    rowTop: room.rowTop,
    rowHeight: room.rowHeight,
    rowImgH: room.rowImgH,
    cols: [],
    totalHeight: 0,
  };
}

// The layout's arrays become views of its own length over the room's.
function finish(l: GridLayout, room: Room): GridLayout {
  const n = l.count;
  const r = l.rowCount;
  l.x = room.x.subarray(0, n);
  l.w = room.w.subarray(0, n);
  l.y = room.y.subarray(0, n);
  l.ih = room.ih.subarray(0, n);
  l.ch = room.ch.subarray(0, n);
  l.rowOf = room.rowOf.subarray(0, n);
  l.rowStart = room.rowStart.subarray(0, r);
  l.rowEnd = room.rowEnd.subarray(0, r);
  l.rowTop = room.rowTop.subarray(0, r);
  l.rowHeight = room.rowHeight.subarray(0, r);
  l.rowImgH = room.rowImgH.subarray(0, r);
  rooms.set(l, room);
  room.latest = l;
  return l;
}

function pushRow(l: GridLayout, room: Room, start: number, end: number, top: number, imgH: number): number {
  const r = l.rowCount++;
  if (r >= room.rowCap) {
    room.rows(r + 1, r);
    l.rowStart = room.rowStart;
    l.rowEnd = room.rowEnd;
    l.rowTop = room.rowTop;
    l.rowHeight = room.rowHeight;
    l.rowImgH = room.rowImgH;
  }
  l.rowStart[r] = start;
  l.rowEnd[r] = end;
  l.rowTop[r] = top;
  l.rowImgH[r] = imgH;
  l.rowHeight[r] = imgH + l.caption;
  return r;
}

/**
 * Lays out `aspects.length` items (width over height, already clamped) for a
 * container of `containerWidth` pixels. `grownFrom`, the layout of the list's
 * first items with the same settings (its aspects unchanged), is extended
 * instead of laid out again; it must not be read after.
 */
export function computeLayout(
  aspects: ArrayLike<number>,
  mode: LayoutMode,
  containerWidth: number,
  zoom: number,
  caption: number,
  grownFrom?: GridLayout | null,
  /** The item count the list is expected to reach, when known: the arrays grow no further. */
  expected?: number,
): GridLayout {
  const n = aspects.length;
  const W = usableWidth(containerWidth);
  const prev = grownFrom ?? null;
  const prevRoom = prev ? rooms.get(prev) : undefined;
  const extend =
    prev !== null &&
    prevRoom !== undefined &&
    prevRoom.latest === prev &&
    mode !== "waterfall" &&
    prev.mode === mode &&
    prev.width === containerWidth &&
    prev.zoom === zoom &&
    prev.caption === (mode === "list" ? 0 : caption) &&
    prev.count <= n &&
    prev.rowCount > 0;
  const room = extend ? prevRoom : new Room();
  // Extended from the start of the shorter layout's last row, the one row its end may have cut.
  const fromRow = extend ? prev.rowCount - 1 : 0;
  const from = extend ? prev.rowStart[fromRow] : 0;
  room.items(n, from, expected);
  if (!extend) {
    const rows = { grid: Math.ceil(n / columnCount(W, zoom)), list: n, waterfall: 0, justified: Math.ceil(n / 4) }[mode];
    room.rows(rows, 0);
  }
  if (mode === "list") {
    const l = blank(mode, containerWidth, zoom, 0, n, room);
    l.rowCount = fromRow;
    const h = listRowHeight(zoom);
    for (let i = from; i < n; i++) {
      const top = TOP_PAD + i * h;
      pushRow(l, room, i, i + 1, top, h);
      l.x[i] = SIDE_PAD;
      l.w[i] = W;
      l.y[i] = top;
      l.ih[i] = h;
      l.ch[i] = h;
      l.rowOf[i] = i;
    }
    l.totalHeight = TOP_PAD + n * h + BOTTOM_PAD;
    return finish(l, room);
  }
  if (mode === "grid") {
    const cols = columnCount(W, zoom);
    const s = (W - GAP * (cols - 1)) / cols;
    const rows = Math.ceil(n / cols);
    const l = blank(mode, containerWidth, zoom, caption, n, room);
    l.rowCount = fromRow;
    const step = s + caption + GAP;
    for (let r = fromRow; r < rows; r++) {
      const top = TOP_PAD + r * step;
      const start = r * cols;
      const end = Math.min(n, start + cols);
      pushRow(l, room, start, end, top, s);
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
    return finish(l, room);
  }
  if (mode === "waterfall") {
    const cols = columnCount(W, zoom);
    const c = (W - GAP * (cols - 1)) / cols;
    const l = blank(mode, containerWidth, zoom, caption, n, room);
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
    return finish(l, room);
  }

  // Justified: rows of equal height, filled edge to edge, near the zoom.
  const t = zoom;
  const l = blank(mode, containerWidth, zoom, caption, n, room);
  l.rowCount = fromRow;
  let top = extend ? prev.rowTop[fromRow] : TOP_PAD;
  let start = from;
  let sum = 0;
  for (let i = from; i < n; i++) {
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
        top = placeRow(l, room, aspects, start, i, top, h0);
        start = i;
        sum = a;
        continue;
      }
    }
    top = placeRow(l, room, aspects, start, i + 1, top, h);
    start = i + 1;
    sum = 0;
  }
  if (start < n) top = placeRow(l, room, aspects, start, n, top, t);
  l.totalHeight = (l.rowCount === 0 ? TOP_PAD : top - GAP) + BOTTOM_PAD;
  return finish(l, room);
}

// One justified row at height h; gives the top of the next row.
function placeRow(l: GridLayout, room: Room, aspects: ArrayLike<number>, start: number, end: number, top: number, h: number): number {
  const r = pushRow(l, room, start, end, top, h);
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
    // A layout since extended may see its last row reach past its own items.
    const end = Math.min(l.rowEnd[r], l.count);
    for (let i = l.rowStart[r]; i < end; i++) out.push(i);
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
