// Pinned windows and the picture-site side panel, opened from the main window.
import type { WebLabels } from "./generated/commands";
import * as keyed from "./generated/keyed";

/** At most the first ten ids are pinned; the answer is how many windows opened. */
export const pinItems = (ids: number[]) => keyed.pin_items({ ids: ids.slice(0, 10) });
export const pinterestOpen = (ids: number[], labels: WebLabels) => keyed.pinterest_open({ ids, labels });
