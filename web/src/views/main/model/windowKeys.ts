// The window's fixed keys: what a key press means once the rebindable
// commands have had their turn. The meaning names the row of the command
// table that carries it out (`key.` and its type); the press is read by its
// typed key where the layout decides, so it stays apart from the bindings.
export type KeyContext = "grid" | "quick" | "viewer";

export interface KeyPress {
  key: string;
  code: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export type LabelColor = "red" | "yellow" | "green" | "blue";

export type KeyAction =
  | { type: "zoomStep"; dir: 1 | -1 }
  | { type: "rate"; rating: number; advance: boolean }
  | { type: "label"; color: LabelColor }
  | { type: "close" }
  | { type: "step"; delta: 1 | -1 }
  | { type: "nothing" }
  | { type: "scrollPage"; dir: 1 | -1 }
  | { type: "quickLook" }
  | { type: "openViewer" }
  | { type: "back" }
  | { type: "clearSelection" }
  | { type: "arrow"; dir: "left" | "right" | "up" | "down"; extend: boolean };

const LABEL_DIGITS: Record<number, LabelColor> = { 6: "red", 7: "yellow", 8: "green", 9: "blue" };

/** The digit of a top-row or keypad digit key, else null. */
export function digitOf(code: string): number | null {
  const m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  return m ? Number(m[1]) : null;
}

/** The context the shortcut table resolves keys in. */
export function keyContext(viewerOpen: boolean, quickOpen: boolean): KeyContext {
  return viewerOpen ? "viewer" : quickOpen ? "quick" : "grid";
}

function isZoomKey(e: KeyPress): 1 | -1 | null {
  if (e.code === "NumpadAdd" || e.key === "+" || e.key === "=") return 1;
  if (e.code === "NumpadSubtract" || e.key === "-") return -1;
  return null;
}

/**
 * The fixed meaning of a key the shortcut table did not take. `editable` is an
 * editable focus or an input method composing: then nothing happens.
 */
export function fixedKeyAction(e: KeyPress, ctx: KeyContext, editable: boolean, spaceMode: "preview" | "scroll"): KeyAction | null {
  if (editable) return null;
  const mod = e.ctrlKey || e.metaKey || e.altKey;
  if (!mod && ctx !== "viewer") {
    const dir = isZoomKey(e);
    if (dir !== null) return { type: "zoomStep", dir };
  }
  if (mod) return null;

  const digit = digitOf(e.code);
  if (digit !== null) {
    const color = LABEL_DIGITS[digit];
    if (color) return { type: "label", color };
    return { type: "rate", rating: digit, advance: e.shiftKey };
  }

  const key = e.key;
  // Only the arrows, the digits and the grid's Space take Shift; any other key
  // with Shift is no fixed key, free for a command to have.
  const plain = !e.shiftKey;
  const letter = !plain ? null : e.code === "KeyA" ? "a" : e.code === "KeyD" ? "d" : null;
  const space = key === " " || e.code === "Space";
  if (ctx === "quick" || ctx === "viewer") {
    if (key === "ArrowLeft") return { type: "step", delta: -1 };
    if (key === "ArrowRight") return { type: "step", delta: 1 };
    if (!plain) return null;
    if (key === "Escape" || key === "Enter") return { type: "close" };
    if (space) return ctx === "quick" ? { type: "close" } : { type: "nothing" };
    if (letter === "a") return { type: "step", delta: -1 };
    if (letter === "d") return { type: "step", delta: 1 };
    return null;
  }

  if (space) {
    if (e.shiftKey) return { type: "scrollPage", dir: -1 };
    return spaceMode === "scroll" ? { type: "scrollPage", dir: 1 } : { type: "quickLook" };
  }
  switch (key) {
    case "ArrowLeft":
      return { type: "arrow", dir: "left", extend: e.shiftKey };
    case "ArrowRight":
      return { type: "arrow", dir: "right", extend: e.shiftKey };
    case "ArrowUp":
      return { type: "arrow", dir: "up", extend: e.shiftKey };
    case "ArrowDown":
      return { type: "arrow", dir: "down", extend: e.shiftKey };
  }
  if (!plain) return null;
  switch (key) {
    case "Enter":
      return { type: "openViewer" };
    case "Backspace":
      return { type: "back" };
    case "Escape":
      return { type: "clearSelection" };
    case "PageDown":
      return { type: "scrollPage", dir: 1 };
    case "PageUp":
      return { type: "scrollPage", dir: -1 };
  }
  if (letter) return { type: "arrow", dir: letter === "a" ? "left" : "right", extend: false };
  return null;
}

/**
 * Where an arrow key moves the focus: null for an empty list; from no focus the
 * first item; left and right by one inside the list; up and down by the grid's
 * vertical neighbour (null or out of range keeps the focus).
 */
export function arrowTarget(
  dir: "left" | "right" | "up" | "down",
  focusIndex: number,
  length: number,
  verticalNeighbour: (index: number, dir: 1 | -1) => number | null,
): number | null {
  if (length <= 0) return null;
  if (focusIndex < 0 || focusIndex >= length) return 0;
  if (dir === "left") return Math.max(0, focusIndex - 1);
  if (dir === "right") return Math.min(length - 1, focusIndex + 1);
  const n = verticalNeighbour(focusIndex, dir === "down" ? 1 : -1);
  return n === null || n < 0 || n >= length ? focusIndex : n;
}

const LAYERS = '[role="dialog"], [role="menu"], .popover, .context-menu, .modal';

/** Inside a dialog, popover or context menu, where keys belong to that layer. */
export function isInOverlay(el: Element | null): boolean {
  return !!el?.closest?.(LAYERS);
}

/**
 * The dialogs, popovers and menus open over the window, wherever the focus
 * is: their keys are their own, and the window's keys under them wait. Each
 * is named by the command whose key opens and closes it (a toolbar popover's,
 * `data-toggled-by`), or null for one that no key toggles. The review views
 * (compare, cull) are the window's own modes, not layers over it: they take
 * their keys before the window does and pass the rest on.
 */
export function layersOpen(doc: Document = document): (string | null)[] {
  const out: (string | null)[] = [];
  for (const el of doc.querySelectorAll(LAYERS)) {
    if (el.closest(".rv-overlay")) continue;
    out.push((el as HTMLElement).dataset?.toggledBy ?? null);
  }
  return out;
}
