// Pinned windows, opened from the main window.
import * as keyed from "./generated/keyed";

/** Pins at most the first ten ids; the answer is how many windows opened. */
export const pinFirstTen = (ids: number[]) => keyed.pin_items({ ids: ids.slice(0, 10) });
