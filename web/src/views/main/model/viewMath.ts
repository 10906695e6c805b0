// Geometry of the viewer and quick look: scales, offsets, steps and the
// preview size a view needs. Pure, so the rules can be checked on their own.
import { previewBucket, previewSize } from "../../../api/urls";

export const SCALE_MIN = 0.05;
export const SCALE_MAX = 8;
export const PRESET_SCALES = [0.05, 0.1, 0.25, 0.5, 1, 1.25, 1.5, 2, 3, 4, 8] as const;
/** Pixelated drawing only pays off when one image pixel covers several screen pixels. */
export const PIXELATED_FROM = 2;
export const WHEEL_PAGING_MS = 50;
export const SHARPEN_MS = 150;
/** Size assumed for an item whose dimensions are still unknown. */
export const ASSUMED_W = 3000;
export const ASSUMED_H = 2000;
const STAGE_MARGIN = 20;

export interface View {
  fit: boolean;
  z: number;
  /** Offset of the image centre from the stage centre, in screen pixels. */
  ox: number;
  oy: number;
}

export interface Extent {
  w: number;
  h: number;
}

export const clampScale = (s: number) => Math.min(SCALE_MAX, Math.max(SCALE_MIN, Number.isFinite(s) ? s : 1));

/** The displayed size: sides swap for a quarter turn. */
export function turned(size: Extent, rotation: number): Extent {
  return rotation % 2 === 1 ? { w: size.h, h: size.w } : size;
}

/** The scale that fits the displayed size into the stage; never enlarges. */
export function fittedScale(stage: Extent, shown: Extent): number {
  if (shown.w <= 0 || shown.h <= 0) return 1;
  const s = Math.min(1, (stage.w - STAGE_MARGIN) / shown.w, (stage.h - STAGE_MARGIN) / shown.h);
  return Math.max(SCALE_MIN, s);
}

export function fittedView(stage: Extent, shown: Extent): View {
  return { fit: true, z: fittedScale(stage, shown), ox: 0, oy: 0 };
}

/** Very tall pictures (screenshots of whole pages, comics) open to their width. */
export function isTall(w: number, h: number): boolean {
  return (w >= 960 && h > 1.8 * w) || (w >= 320 && h > 2.7 * w);
}

export function startView(stage: Extent, size: Extent, defaultSize: "auto" | "100"): View {
  if (defaultSize === "100") return { fit: false, z: 1, ox: 0, oy: 0 };
  if (isTall(size.w, size.h)) {
    const z = clampScale(Math.min(1, (stage.w - STAGE_MARGIN) / size.w));
    const shownH = size.h * z;
    // Open at the top: the image centre sits below the stage centre.
    const oy = shownH > stage.h ? (shownH - stage.h) / 2 : 0;
    return { fit: false, z, ox: 0, oy };
  }
  return fittedView(stage, size);
}

/** Zoom so that the point (cx, cy), relative to the stage centre, stays put. */
export function zoomAbout(view: View, scale: number, cx: number, cy: number): View {
  const z = clampScale(scale);
  const k = z / view.z;
  return { fit: false, z, ox: cx - (cx - view.ox) * k, oy: cy - (cy - view.oy) * k };
}

export function stepScale(z: number, dir: number): number {
  if (dir > 0) return PRESET_SCALES.find((p) => p > z * 1.001) ?? SCALE_MAX;
  for (let i = PRESET_SCALES.length - 1; i >= 0; i--) if (PRESET_SCALES[i] < z * 0.999) return PRESET_SCALES[i];
  return SCALE_MIN;
}

/** Slider units 5..200: linear up to 100 %, then steeper so that 200 reaches 8. */
export function sliderToScale(u: number): number {
  return u <= 100 ? u / 100 : (100 + (u - 100) * 7) / 100;
}

export function scaleToSlider(z: number): number {
  const u = z <= 1 ? z * 100 : 100 + (z * 100 - 100) / 7;
  return Math.min(200, Math.max(5, Math.round(u)));
}

const LINE_PX = 16;

/** A wheel delta in pixels: lines count 16 pixels, pages one stage height. */
export function wheelPixels(delta: number, deltaMode: number, stageH: number): number {
  if (deltaMode === 1) return delta * LINE_PX;
  if (deltaMode === 2) return delta * stageH;
  return delta;
}

/** The scale factor of one zooming wheel event; k depends on the held key. */
export function wheelZoomFactor(pixels: number, ctrl: boolean): number {
  const k = ctrl ? 0.01 : 0.002;
  return Math.min(1.25, Math.max(0.8, Math.exp(-pixels * k)));
}

/**
 * Pans one axis by a wheel delta, within ±(display − stage) / 2. An offset
 * already beyond the limit (after a zoom out) is never pushed further out.
 */
export function panAxis(offset: number, delta: number, display: number, stage: number): number {
  const limit = Math.max(0, (display - stage) / 2);
  const lo = Math.min(-limit, offset);
  const hi = Math.max(limit, offset);
  return Math.min(hi, Math.max(lo, offset - delta)) + 0;
}

/** Which way a wheel event pages: 1 next, -1 previous, 0 none. */
export function pagingDirection(dx: number, dy: number): -1 | 0 | 1 {
  if (dy > 0 || (dy === 0 && dx > 0)) return 1;
  if (dy < 0 || (dy === 0 && dx < 0)) return -1;
  return 0;
}

/**
 * The preview size to ask for a long side shown at `scale`: the smallest
 * bucket covering the device pixels, never above the item's own long side.
 */
export function neededPreview(longSide: number, scale: number, dpr: number, itemLongSide: number | null): number {
  const bucket = previewBucket(longSide * scale * (dpr > 0 ? dpr : 1));
  return previewSize(itemLongSide && itemLongSide > 0 ? Math.min(bucket, itemLongSide) : bucket);
}

export type MediaKind = "video" | "audio" | "font" | "bookmark";

const KINDS: Record<string, MediaKind> = {
  mp4: "video",
  m4v: "video",
  mov: "video",
  mp3: "audio",
  wav: "audio",
  aac: "audio",
  flac: "audio",
  m4a: "audio",
  ttf: "font",
  otf: "font",
  ttc: "font",
  woff: "font",
  woff2: "font",
  url: "bookmark",
};

export const mediaKind = (ext: string): MediaKind | null => KINDS[ext.toLowerCase()] ?? null;
export const isTransparentKind = (ext: string) => ["png", "webp", "gif"].includes(ext.toLowerCase());

/** Views the user zoomed into, by item id; the oldest goes first past the limit. */
export class RememberedViews {
  private readonly map = new Map<number, View>();
  constructor(private readonly limit = 500) {}
  get(id: number): View | undefined {
    return this.map.get(id);
  }
  /** Remembers a zoomed, unrotated view; any other view forgets the item. */
  leave(id: number, view: View, rotation: number): void {
    this.map.delete(id);
    if (view.fit || rotation !== 0) return;
    this.map.set(id, view);
    if (this.map.size > this.limit) {
      const oldest = this.map.keys().next().value;
      if (oldest !== undefined) this.map.delete(oldest);
    }
  }
  get size(): number {
    return this.map.size;
  }
}

export const rememberedViews = new RememberedViews();

/**
 * Wheel paging: a burst of wheel events steps once, after the burst, in the
 * direction of its last move.
 */
export function wheelPager(step: (dir: -1 | 1) => void): { push: (dx: number, dy: number) => void; stop: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let dir: -1 | 0 | 1 = 0;
  return {
    push(dx, dy) {
      const d = pagingDirection(dx, dy);
      if (d !== 0) dir = d;
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (dir !== 0) step(dir);
        dir = 0;
      }, WHEEL_PAGING_MS);
    },
    stop: () => clearTimeout(timer),
  };
}
