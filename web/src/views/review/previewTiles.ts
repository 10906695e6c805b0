// A large preview is cut into tiles and handed to the page a few tiles a
// frame: taken in at once, a 96 MB picture holds the frame that shows it.

/** A part of a picture in its pixels; `bitmap` holds those pixels alone. */
export interface Tile {
  x: number;
  y: number;
  w: number;
  h: number;
  bitmap: ImageBitmap;
}

export interface Picture {
  width: number;
  height: number;
  tiles: Tile[];
}

export type Rect = Omit<Tile, "bitmap">;

/** Pictures up to this longer side stay whole (the window-sized previews). */
export const WHOLE_UP_TO = 2560;
export const TILE_SIZE = 1024;
// Each tile reaches this far into the next, so the antialiased edges of two
// neighbours drawn scaled never let the background show through between them.
export const TILE_OVERLAP = 2;

/**
 * The parts a picture of `width` × `height` is cut into, in rows from the top
 * left: one for a picture of at most `whole` on its longer side, else a grid
 * of `size` squares (the last of a row or column shorter), each reaching
 * `overlap` further right and down inside the picture.
 */
export function tileRects(width: number, height: number, size = TILE_SIZE, overlap = TILE_OVERLAP, whole = WHOLE_UP_TO): Rect[] {
  if (width <= 0 || height <= 0) return [];
  if (Math.max(width, height) <= whole) return [{ x: 0, y: 0, w: width, h: height }];
  const rects: Rect[] = [];
  for (let y = 0; y < height; y += size)
    for (let x = 0; x < width; x += size)
      rects.push({ x, y, w: Math.min(size + overlap, width - x), h: Math.min(size + overlap, height - y) });
  return rects;
}

/** Where a tile sits in its picture's box, in percent of the box. */
export function tileBox(t: Rect, p: Pick<Picture, "width" | "height">) {
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  return { left: pct(t.x, p.width), top: pct(t.y, p.height), width: pct(t.w, p.width), height: pct(t.h, p.height) };
}

export const closePicture = (p: Picture): void => p.tiles.forEach((t) => t.bitmap.close());
