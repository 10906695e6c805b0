// The zoom and pan model the item and pin windows share: a picture centred in
// its stage, moved by an offset in screen pixels, drawn at size × zoom.

export interface Extent {
  w: number;
  h: number;
}

export interface View {
  /** The picture is fitted to the stage. */
  fit: boolean;
  /** Zoom when not fitted, 1 = 100 %. */
  z: number;
  /** Offset of the picture's centre from the stage's centre. */
  ox: number;
  oy: number;
}

export const ZOOM_MIN = 0.02;
export const ZOOM_MAX = 16;
export const START_VIEW: View = { fit: true, z: 1, ox: 0, oy: 0 };
/** Used before a picture has loaded (it stays invisible meanwhile). */
export const PLACEHOLDER: Extent = { w: 3, h: 2 };

const positive = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;

export const clampZoom = (z: number): number => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

/** The largest zoom at which the picture fits; `enlarge` false caps it at 100 %. */
export function fitZoom(picture: Extent, stage: Extent, enlarge: boolean): number {
  if (!positive(picture.w) || !positive(picture.h) || !positive(stage.w) || !positive(stage.h)) return 1;
  const z = Math.max(ZOOM_MIN, Math.min(stage.w / picture.w, stage.h / picture.h));
  return enlarge ? z : Math.min(1, z);
}

export const zoomOf = (v: View, fitZ: number): number => (v.fit ? fitZ : v.z);

/** Zoom to `z` keeping the point (x, y), relative to the stage centre, in place. */
export function zoomTo(v: View, fitZ: number, z: number, x: number, y: number): View {
  const next = clampZoom(z);
  const k = next / zoomOf(v, fitZ);
  const ox = v.fit ? 0 : v.ox;
  const oy = v.fit ? 0 : v.oy;
  return { fit: false, z: next, ox: x - (x - ox) * k, oy: y - (y - oy) * k };
}

/** 100 % with the picture centred. */
export const actualSize = (): View => ({ fit: false, z: 1, ox: 0, oy: 0 });

export interface WheelLike {
  deltaX: number;
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
  ctrlKey: boolean;
}

/** One wheel event's zoom factor: never more than 25 % up or 20 % down. */
export function wheelFactor(e: WheelLike, stageHeight: number): number {
  let delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (e.deltaMode === 1) delta *= 16;
  else if (e.deltaMode === 2) delta *= stageHeight;
  const f = Math.exp(-delta * (e.ctrlKey ? 0.01 : 0.002));
  if (!Number.isFinite(f)) return delta > 0 ? 0.8 : 1.25;
  return Math.min(1.25, Math.max(0.8, f));
}

/**
 * The item window's picture at 100 %: the loaded picture's shape with its
 * longer side at the file's longer side, so 100 % is the file's own pixels
 * even when the preview is smaller. Without stored sizes the loaded
 * picture's own pixels; before it loads the placeholder.
 */
export function itemPictureSize(natural: Extent | null, width: number | null, height: number | null): Extent {
  if (!natural || !positive(natural.w) || !positive(natural.h)) return PLACEHOLDER;
  const longest = Math.max(positive(width) ? width : 0, positive(height) ? height : 0);
  if (longest <= 0) return natural;
  const k = longest / Math.max(natural.w, natural.h);
  return { w: natural.w * k, h: natural.h * k };
}

/** The pin window's picture at 100 %. */
export function pinPictureSize(
  info: { width: number | null; height: number | null; embedded: boolean } | null,
  natural: Extent | null,
): Extent {
  const stored = info && positive(info.width) && positive(info.height) ? { w: info.width, h: info.height } : null;
  if (info?.embedded && stored) return stored;
  if (natural && positive(natural.w) && positive(natural.h)) return natural;
  return stored ?? PLACEHOLDER;
}

/**
 * How an embedded preview is drawn for its EXIF orientation: the CSS
 * transform of the image, and whether its drawn width and height swap
 * inside the frame.
 */
export function orientationTransform(orientation: number): { transform: string; swap: boolean } {
  switch (orientation) {
    case 2:
      return { transform: "scaleX(-1)", swap: false };
    case 3:
      return { transform: "rotate(180deg)", swap: false };
    case 4:
      return { transform: "scaleY(-1)", swap: false };
    case 5:
      return { transform: "rotate(90deg) scaleX(-1)", swap: true };
    case 6:
      return { transform: "rotate(90deg)", swap: true };
    case 7:
      return { transform: "rotate(-90deg) scaleX(-1)", swap: true };
    case 8:
      return { transform: "rotate(-90deg)", swap: true };
    default:
      return { transform: "", swap: false };
  }
}

/** A pin can be panned only when zoomed and larger than its stage by more than 1 px. */
export function pannable(v: View, picture: Extent, stage: Extent): boolean {
  if (v.fit) return false;
  return picture.w * v.z > stage.w + 1 || picture.h * v.z > stage.h + 1;
}

/** A press turns into a pan or a window drag only after this many pixels. */
export const DRAG_THRESHOLD = 3;
export const movedPastThreshold = (dx: number, dy: number): boolean => Math.hypot(dx, dy) >= DRAG_THRESHOLD;

/** The fit button's caption: null while fitted (the fit icon shows). */
export function fitCaption(v: View): string | null {
  if (v.fit) return null;
  if (Math.abs(v.z - 1) < 0.001) return "1:1";
  return `${Math.round(v.z * 100)}%`;
}

export const zoomPercent = (z: number): string => `${Math.round(z * 100)}%`;

export const PIN_MIN: Extent = { w: 120, h: 90 };
/** The window size while the grip is dragged. */
export const gripSize = (start: Extent, dx: number, dy: number): Extent => ({
  w: Math.max(PIN_MIN.w, Math.round(start.w + dx)),
  h: Math.max(PIN_MIN.h, Math.round(start.h + dy)),
});

/**
 * Whether the back end made the window see-through itself. Anything but
 * `true` (false, null where it cannot, or a failure) leaves it to the page.
 */
export const backendTookOpacity = (answer: unknown): boolean => answer === true;

/** Pointer capture where the element supports it. */
export function capturePointer(el: Element, id: number, on: boolean): void {
  try {
    if (on) el.setPointerCapture(id);
    else if (el.hasPointerCapture(id)) el.releasePointerCapture(id);
  } catch {
    /* not supported, or the pointer is gone */
  }
}
