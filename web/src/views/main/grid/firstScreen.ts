// The main window's first screen: the grid's first pictures, painted as soon as the first page
// of items is in, before the main view's code has loaded and rendered. They are drawn where the
// grid drew the same list when it was last shown (its place in the window, its layout and zoom),
// and only when the window and the list are the same as then; the grid, once it has painted its
// own cells over them, takes them away. A start that differs in anything paints nothing here.
import type { ItemRow } from "../../../api/generated/commands";
import { thumbSize, thumbUrl } from "../../../api/urls";
import { afterNextPaint, decodedOrFailed, FIRST_SCREEN_MARK, holdFirstPictures } from "../../../entry/startupMarks";
import { StorageKeys } from "../../../settings/storageKeys";
import { aspectOf, isTransparentImage, versionOf } from "../model/kinds";
import { computeLayout, itemsInBand, type LayoutMode } from "./layout";

/** Where the grid was last drawn and how: what the first screen needs to draw it the same. */
export interface GridPlacement {
  /** The list shown (the loader's identity of its query). */
  identity: string;
  windowWidth: number;
  windowHeight: number;
  dpr: number;
  /** The scroller's content box in the window, in CSS pixels. */
  left: number;
  top: number;
  width: number;
  height: number;
  mode: LayoutMode;
  zoom: number;
  caption: number;
  gridFill: boolean;
}

export interface FirstCell {
  left: number;
  top: number;
  width: number;
  height: number;
  src: string;
  fit: "cover" | "contain";
}

/** The longest the first screen stays up when no grid takes it away (a page without one). */
export const FIRST_SCREEN_LIMIT_MS = 3000;
/** The longest the grid waits for its own pictures before taking the first screen away. */
export const HAND_OVER_WAIT_MS = 1000;

const MODES: readonly LayoutMode[] = ["justified", "waterfall", "grid", "list"];
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The stored placement, or null when there is none or it is not one. */
export function readPlacement(storage: Pick<Storage, "getItem"> = localStorage): GridPlacement | null {
  let p: Partial<GridPlacement>;
  try {
    p = JSON.parse(storage.getItem(StorageKeys.gridPlacement) ?? "null") as Partial<GridPlacement>;
  } catch {
    return null;
  }
  if (!p || typeof p !== "object" || typeof p.identity !== "string" || !MODES.includes(p.mode as LayoutMode)) return null;
  const numbers = [p.windowWidth, p.windowHeight, p.dpr, p.left, p.top, p.width, p.height, p.zoom, p.caption];
  if (!numbers.every(finite) || !(p.width! > 0) || !(p.height! > 0) || !(p.zoom! > 0)) return null;
  return { ...(p as GridPlacement), gridFill: p.gridFill === true };
}

let written: string | null = null;

/** Keeps where the grid is drawn now (null: no grid is shown, so the next start paints none). */
export function recordPlacement(p: GridPlacement | null, storage: Pick<Storage, "setItem" | "removeItem"> = localStorage): void {
  const text = p ? JSON.stringify(p) : null;
  if (text === written) return;
  written = text;
  try {
    if (text === null) storage.removeItem(StorageKeys.gridPlacement);
    else storage.setItem(StorageKeys.gridPlacement, text);
  } catch {
    // A full or refused storage only costs the next start its first screen.
  }
}

/**
 * Whether a grid drawn with `now` puts its cells where one drawn with `then` did. Its height
 * only says how many it shows: a bar at the window's foot while the list loads shortens it.
 */
export function samePlace(then: GridPlacement, now: GridPlacement): boolean {
  return (
    then.identity === now.identity &&
    then.windowWidth === now.windowWidth &&
    then.windowHeight === now.windowHeight &&
    then.dpr === now.dpr &&
    Math.abs(then.left - now.left) < 0.5 &&
    Math.abs(then.top - now.top) < 0.5 &&
    then.width === now.width &&
    then.mode === now.mode &&
    then.zoom === now.zoom &&
    then.caption === now.caption &&
    then.gridFill === now.gridFill
  );
}

/**
 * The cells of `rows` that a grid drawn as `p` shows at the top of its view, in window
 * coordinates. A list has no cells here: its rows are not pictures. Transparent images are left
 * out, as the grid may draw them over a chosen background from their own file.
 */
export function firstCells(rows: readonly ItemRow[], p: GridPlacement): FirstCell[] {
  if (p.mode === "list" || rows.length === 0) return [];
  const aspects = new Float32Array(rows.length);
  for (let i = 0; i < rows.length; i++) aspects[i] = aspectOf(rows[i].width, rows[i].height);
  const l = computeLayout(aspects, p.mode, p.width, p.zoom, p.caption);
  const fit = p.mode === "grid" && !p.gridFill ? "contain" : "cover";
  const cells: FirstCell[] = [];
  for (const i of itemsInBand(l, 0, p.height)) {
    const row = rows[i];
    if (isTransparentImage(row.ext) || l.y[i] >= p.height) continue;
    const size = thumbSize(Math.max(l.w[i], l.ih[i]) * p.dpr);
    cells.push({ left: p.left + l.x[i], top: p.top + l.y[i], width: l.w[i], height: l.ih[i], src: thumbUrl(row.id, size, versionOf(row)), fit });
  }
  return cells;
}

interface Shown {
  layer: HTMLElement;
  placement: GridPlacement;
  limit: ReturnType<typeof setTimeout>;
  /** A grid is up that will take it away (once it has measured itself and has rows). */
  claimed: boolean;
  handed: boolean;
  gone: () => void;
}

let shown: Shown | null = null;

function remove(): void {
  const s = shown;
  if (!s) return;
  shown = null;
  clearTimeout(s.limit);
  s.layer.remove();
  s.gone();
}

/** The window as the grid would be measured in it now. */
function windowNow(): Pick<GridPlacement, "windowWidth" | "windowHeight" | "dpr"> {
  return { windowWidth: window.innerWidth, windowHeight: window.innerHeight, dpr: window.devicePixelRatio > 0 ? window.devicePixelRatio : 1 };
}

/** The stored placement, where it is of the list `identity` in a window as this one is now. */
export function placementFor(identity: string): GridPlacement | null {
  const p = readPlacement();
  if (!p || p.identity !== identity || p.mode === "list") return null;
  const w = windowNow();
  return p.windowWidth === w.windowWidth && p.windowHeight === w.windowHeight && p.dpr === w.dpr ? p : null;
}

/** The longest the first screen's promise waits for its pictures to be painted. */
export const FIRST_PAINT_WAIT_MS = 60;

/**
 * Paints the first screen of the list `identity` from its first page, where the stored
 * placement matches this window and this list; a no-op otherwise. Settles once its pictures
 * have decoded and been painted (bounded), at once where it paints none.
 */
export function paintFirstScreen(identity: string, rows: readonly ItemRow[] | null, doc: Document = document): Promise<void> {
  if (shown || !rows) return Promise.resolve();
  const p = placementFor(identity);
  const cells = p ? firstCells(rows, p) : [];
  if (!p || cells.length === 0) return Promise.resolve();
  const layer = doc.createElement("div");
  layer.className = "first-screen";
  layer.setAttribute("aria-hidden", "true");
  for (const c of cells) {
    const box = doc.createElement("div");
    box.className = "first-screen-thumb";
    box.style.cssText = `left:${c.left}px;top:${c.top}px;width:${c.width}px;height:${c.height}px`;
    const img = doc.createElement("img");
    img.alt = "";
    img.decoding = "async";
    img.draggable = false;
    img.style.objectFit = c.fit;
    img.src = c.src;
    box.appendChild(img);
    layer.appendChild(box);
  }
  doc.body.appendChild(layer);
  // The cells go with the mark: what measures the start can hold them against the grid's own.
  performance.mark(FIRST_SCREEN_MARK, { detail: cells });
  let gone = () => {};
  // What waits for the first pictures waits for the grid's own, which take these away.
  holdFirstPictures(new Promise<void>((r) => (gone = r)));
  shown = { layer, placement: p, limit: setTimeout(remove, FIRST_SCREEN_LIMIT_MS), claimed: false, handed: false, gone };
  const bound = new Promise<void>((r) => setTimeout(r, FIRST_PAINT_WAIT_MS));
  const pictures = Promise.all(Array.from(layer.querySelectorAll("img"), decodedOrFailed));
  return Promise.race([pictures.then(() => new Promise<void>((r) => afterNextPaint(r))), bound]);
}

/**
 * The grid, drawn as `now` in `scroller`, takes the first screen away: once its own pictures in
 * view have decoded and been painted (bounded), or at once where its cells are not where the
 * first screen put them.
 */
export function handOverFirstScreen(now: GridPlacement, scroller: HTMLElement): void {
  const s = shown;
  if (!s || s.handed) return;
  s.claimed = s.handed = true;
  if (!samePlace(s.placement, now)) return remove();
  // Nothing of it over what now lies below the grid, while it waits.
  s.layer.style.height = `${now.top + now.height}px`;
  const pictures = Array.from(scroller.querySelectorAll("img"), decodedOrFailed);
  const bound = new Promise<void>((r) => setTimeout(r, HAND_OVER_WAIT_MS));
  void Promise.race([Promise.all(pictures), bound]).then(() => afterNextPaint(() => shown === s && remove()));
}

/** A grid has mounted: the first screen stays until it hands over (see handOverFirstScreen). */
export function claimFirstScreen(): void {
  if (shown) shown.claimed = true;
}

/** The main view is up without a grid that took the first screen: it goes now. */
export function endFirstScreen(): void {
  if (shown && !shown.claimed) remove();
}

/** For tests: takes away any first screen and forgets the placement last written. */
export function resetFirstScreen(): void {
  remove();
  written = null;
}
