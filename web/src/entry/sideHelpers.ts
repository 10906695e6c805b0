// What the side windows need of the back end, without the command client:
// none of these calls carries a library key.
import type { ItemWindowEntry, PanelPictureRow, PinInfo } from "../api/generated/commands";
import * as plain from "../api/generated/plain";
import { NOT_IN_APP, closeWindow, convertFileSrc, inShell, setWindowSize, startDragging } from "../shell/bridge";

export { isItemWindow, isPinWindow, isPinterestSide } from "./windowKind";

/** The item window's entry and the address of its picture. */
export type ItemWindowInfo = ItemWindowEntry & { src: string };

/** The item's `preview` address at `size`, with the library key the window was opened with. */
export const itemPreviewSrc = (id: number, lib: string, size: number): string =>
  `${convertFileSrc(String(id), "preview")}?s=${size}&v=0&l=${encodeURIComponent(lib)}`;

export async function itemWindowInfo(): Promise<ItemWindowInfo> {
  if (!inShell()) return Promise.reject(NOT_IN_APP);
  const r = await plain.item_window_info();
  return { ...r, src: itemPreviewSrc(r.id, r.lib, 8192) };
}

function closeHere(): Promise<void> {
  if (!inShell()) {
    window.close();
    return Promise.resolve();
  }
  return closeWindow().catch(() => {});
}

export const closeItemWindow = closeHere;
export const closePinWindow = closeHere;

/** The pinned picture's entry and the address of its picture. */
export async function pinInfo(): Promise<PinInfo & { src: string }> {
  if (!inShell()) return Promise.reject(NOT_IN_APP);
  const r = await plain.pin_info();
  return { ...r, src: convertFileSrc("img", "pin") };
}

export function setPinOpacity(value: number): Promise<unknown> {
  if (!inShell()) return Promise.resolve(false);
  return plain.pin_set_opacity({ value });
}

export function startPinDrag(): Promise<void> {
  if (!inShell()) return Promise.resolve();
  return startDragging().catch(() => {});
}

export function resizePinWindow(width: number, height: number): Promise<void> {
  if (!inShell()) {
    try {
      window.resizeTo(width, height);
    } catch {
      /* not allowed */
    }
    return Promise.resolve();
  }
  return setWindowSize(width, height).catch(() => {});
}

export function pinterestItems(): Promise<PanelPictureRow[]> {
  if (!inShell()) return Promise.reject(NOT_IN_APP);
  return plain.pinterest_items();
}

const inShellOr = (send: () => Promise<unknown>): Promise<unknown> => (inShell() ? send() : Promise.resolve(undefined));

export const pinterestCopy = (key: number) => inShellOr(() => plain.pinterest_copy({ key }));
export const pinterestRemove = (key: number) => inShellOr(() => plain.pinterest_remove({ key }));
export const pinterestHome = () => inShellOr(() => plain.pinterest_home());
export const pinterestOnTop = (on: boolean) => inShellOr(() => plain.pinterest_on_top({ on }));

declare global {
  interface Window {
    __qxPinterestReload?: () => void;
  }
}

/** The back end reloads the side panel through this global. */
export function onPinterestReload(fn: () => void): () => void {
  window.__qxPinterestReload = fn;
  return () => {
    if (window.__qxPinterestReload === fn) delete window.__qxPinterestReload;
  };
}
