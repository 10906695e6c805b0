// Pinned windows and the picture-site side panel, opened from the main window.
import { callWithLib } from "./client";

export const pinItems = (ids: number[]) => callWithLib("pin_items", { ids });
export const pinterestOpen = (ids: number[], labels: unknown) => callWithLib("pinterest_open", { ids, labels });
