// What the page adds to the back end's events. A declared event is
// subscribed where it is used, by its name through `subscribe`, with the
// payload the back end declares for it; here are the forms of their own that
// views read a few of them in, the subscriptions the dialogs' clients hand
// on, and the events whose senders are still to come.
import { subscribe, subscribePlain, type EventPayload } from "./client";

export { onLibrarySwitched } from "./client";

type Fn<T = unknown> = (payload: T) => void;

export const onLibraryChanged = (fn: () => void) => subscribe("library-changed", () => fn());
export const onDetailChanged = (fn: Fn<number[]>) => subscribe("detail-changed", (p) => fn(p.ids));
export const onSimilarProgress = (fn: Fn<EventPayload<"similar-progress">>) => subscribe("similar-progress", fn);
export const onConvertProgress = (fn: Fn<EventPayload<"convert-progress">>) => subscribe("convert-progress", fn);
export const onConvertDone = (fn: Fn<EventPayload<"convert-done">>) => subscribe("convert-done", fn);
export const onDriveAuthDone = (fn: Fn<EventPayload<"drive-auth-done">>) => subscribe("drive-auth-done", fn);
export const onDriveProgress = (fn: Fn<EventPayload<"drive-progress">>) => subscribe("drive-progress", fn);
export const onDriveDone = (fn: Fn<EventPayload<"drive-done">>) => subscribe("drive-done", fn);
export const onProofProgress = (fn: Fn<EventPayload<"proof://progress">>) => subscribe("proof://progress", fn);
export const onProofDone = (fn: Fn<EventPayload<"proof://done">>) => subscribe("proof://done", fn);
export const onProofAccountChanged = (fn: () => void) => subscribe("proof-account-changed", () => fn());
export const onPluginsChanged = (fn: () => void) => subscribe("plugins-changed", () => fn());
export const onPluginSelect = (fn: Fn<number[]>) => subscribe("plugin-select", fn);
export const onPluginOpenItem = (fn: Fn<number>) => subscribe("plugin-open-item", fn);
export const onPluginNotify = (fn: Fn<EventPayload<"plugin-notify">>) => subscribe("plugin-notify", fn);

/** The menu's zoom: 1 zooms in, -1 out. */
export const onMenuZoom = (fn: Fn<-1 | 1>) => subscribe("menu-zoom", (p) => fn(p < 0 ? -1 : 1));

/** Undo and redo from the menu: false for undo, true for redo; one disposer ends both. */
export async function onMenuUndo(fn: Fn<boolean>): Promise<() => void> {
  const [undo, redo] = await Promise.all([
    subscribe("menu-undo", () => fn(false)),
    subscribe("menu-redo", () => fn(true)),
  ]);
  return () => {
    undo();
    redo();
  };
}

// Senders still to come.
const plain = (event: string) => (fn: Fn) => subscribePlain(event, fn);

export const onScreenshotAdded = plain("screenshot-added");
export const onScreenshotFailed = plain("screenshot-failed");
