// The page's only door to the shell. The shell installs `window.__MARLUN__`
// (./bridgeScript.js) before any page script runs; every other module goes
// through here, so a change in the bridge's shape is mended in these two
// files alone.
import type { DialogFilter, Events, NativeDrag } from "../api/generated/commands";

export type { DialogFilter, NativeDrag };

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface MarlunBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, fn: (event: ShellEvent) => void): () => void;
  windowLabel?: string | (() => string);
  webviewLabel?: string | (() => string);
  convertFileSrc?(path: string, scheme: string): string;
  /** How the shell delivers an event to this page's listeners. */
  __emit?(name: string, payload?: unknown): void;
  window?: {
    close?(): Promise<void> | void;
    startDragging?(): Promise<void> | void;
    setSize?(width: number, height: number): Promise<void> | void;
    setZoom?(factor: number): Promise<void> | void;
    isFullscreen?(): Promise<boolean> | boolean;
    setFullscreen?(on: boolean): Promise<void> | void;
    setAlwaysOnTop?(on: boolean): Promise<void> | void;
    toggleMaximize?(): Promise<void> | void;
  };
  dialog?: {
    open?(options: OpenDialogOptions): Promise<unknown>;
    save?(options: SaveDialogOptions): Promise<unknown>;
  };
}

declare global {
  interface Window {
    __MARLUN__?: MarlunBridge;
  }
}

export const NOT_IN_APP = "not in app";

export function getBridge(): MarlunBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const b = window.__MARLUN__;
  return b && typeof b.invoke === "function" ? b : undefined;
}

export function inShell(): boolean {
  return getBridge() !== undefined;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = getBridge();
  if (!b) return Promise.reject(NOT_IN_APP);
  try {
    return b.invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a named event; resolves to the function that ends it. */
export function listen<T = unknown>(name: string, fn: (payload: T) => void): Promise<() => void> {
  const b = getBridge();
  if (!b) return Promise.resolve(() => {});
  try {
    const stop = b.listen(name, (e) => fn(e.payload as T));
    let stopped = false;
    return Promise.resolve(() => {
      if (stopped) return;
      stopped = true;
      stop();
    });
  } catch (e) {
    return Promise.reject(e);
  }
}

function readLabel(value: string | (() => string) | undefined): string {
  const label = typeof value === "function" ? value() : value;
  if (typeof label !== "string") throw new Error("no label");
  return label;
}

/** The current window's label; throws when the shell does not tell it. */
export function windowLabel(): string {
  const b = getBridge();
  if (!b) throw new Error(NOT_IN_APP);
  return readLabel(b.windowLabel);
}

/** The current web view's label (a side panel shares its window). */
export function webviewLabel(): string {
  const b = getBridge();
  if (!b) throw new Error(NOT_IN_APP);
  return readLabel(b.webviewLabel ?? b.windowLabel);
}

/** The custom-scheme URL of `path` under `scheme` (thumb, preview, media, pin; "stream" is media for players). */
export function convertFileSrc(path: string, scheme: string): string {
  const b = getBridge();
  if (b?.convertFileSrc) return b.convertFileSrc(path, scheme);
  return `${scheme === "stream" ? "media" : scheme}://localhost/${encodeURIComponent(path)}`;
}

async function windowOp(run: (w: NonNullable<MarlunBridge["window"]>) => unknown): Promise<void> {
  const w = getBridge()?.window;
  if (!w) throw new Error(NOT_IN_APP);
  await run(w);
}

export function closeWindow(): Promise<void> {
  return windowOp((w) => w.close?.());
}

export function startDragging(): Promise<void> {
  return windowOp((w) => w.startDragging?.());
}

export function setWindowSize(width: number, height: number): Promise<void> {
  return windowOp((w) => w.setSize?.(width, height));
}

export function setWebviewZoom(factor: number): Promise<void> {
  return windowOp((w) => w.setZoom?.(factor));
}

/** Whether this page's window is full screen; refused outside the shell. */
export async function isFullscreen(): Promise<boolean> {
  const w = getBridge()?.window;
  if (!w?.isFullscreen) throw new Error(NOT_IN_APP);
  return (await w.isFullscreen()) === true;
}

export function setFullscreen(on: boolean): Promise<void> {
  return windowOp((w) => w.setFullscreen?.(on));
}

export function setAlwaysOnTop(on: boolean): Promise<void> {
  return windowOp((w) => w.setAlwaysOnTop?.(on));
}

export function openDialog(options: OpenDialogOptions): Promise<unknown> {
  const d = getBridge()?.dialog;
  if (!d?.open) return Promise.reject(NOT_IN_APP);
  return d.open(options);
}

export function saveDialog(options: SaveDialogOptions): Promise<unknown> {
  const d = getBridge()?.dialog;
  if (!d?.save) return Promise.reject(NOT_IN_APP);
  return d.save(options);
}

/** A drag from outside the page as the shell sees it; the position is in device pixels. */
export function onNativeDrag(fn: (e: NativeDrag) => void): Promise<() => void> {
  return listen<Events["native-drag"]>("native-drag", (p) => {
    if (p && typeof p === "object" && typeof p.type === "string") fn(p);
  });
}

/**
 * Hands an event to this page's own listeners the way the shell delivers one,
 * for a control in the page that stands in for a native menu item.
 */
export function emitToPage(name: string, payload?: unknown): void {
  getBridge()?.__emit?.(name, payload);
}
