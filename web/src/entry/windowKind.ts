// Which view this page shows, from the label of its window or web view
// (inside the shell) or from the query (in a plain browser).
import { inShell, webviewLabel, windowLabel } from "../shell/bridge";

export type WindowKind = "item" | "pinterestSide" | "pin" | "main";

function test(fn: () => boolean): boolean {
  try {
    return fn();
  } catch {
    return false;
  }
}

function query(): URLSearchParams {
  return new URLSearchParams(typeof location === "undefined" ? "" : location.search);
}

export function isItemWindow(): boolean {
  return inShell() ? test(() => windowLabel().startsWith("item-")) : query().has("item");
}

export function isPinterestSide(): boolean {
  return inShell() ? test(() => webviewLabel() === "pinterest-side") : query().has("pinterestSide");
}

export function isPinWindow(): boolean {
  return inShell() ? test(() => windowLabel().startsWith("pin-")) : query().has("pin");
}

/** First match wins: item, side panel, pin, else the main window. */
export function windowKind(): WindowKind {
  if (isItemWindow()) return "item";
  if (isPinterestSide()) return "pinterestSide";
  if (isPinWindow()) return "pin";
  return "main";
}
