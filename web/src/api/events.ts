// Event subscriptions of the main window. Each resolves to its disposer.
import { subscribe } from "./client";
import type { ConvertDone, ConvertProgress } from "./convert";

export { onLibrarySwitched } from "./client";

type Fn<T = unknown> = (payload: T) => void;

const relay = (event: string) => (fn: Fn) => subscribe(event, fn);
const bare = (event: string) => (fn: () => void) => subscribe(event, () => fn());

export const onScanProgress = relay("scan-progress");
export const onScanDone = relay("scan-done");
export const onScanError = (fn: Fn<string>) => subscribe("scan-error", (p) => fn(String(p)));
export const onWarmProgress = relay("warm-progress");
export const onFoldersStatus = relay("folders-status");
export const onLibraryChanged = bare("library-changed");
export const onDetailChanged = (fn: Fn<number[]>) =>
  subscribe<{ ids?: number[] } | null>("detail-changed", (p) => fn(p?.ids ?? []));
export const onMergeProgress = relay("merge-progress");
export const onMergeDone = relay("merge-done");
/** The similar-photo scan's items done of its total. */
export interface SimilarProgress {
  done: number;
  total: number;
}
export const onSimilarProgress = (fn: Fn<SimilarProgress>) => subscribe<SimilarProgress>("similar-progress", fn);
export const onAutoImportAdded = relay("auto-import-added");
export const onExportProgress = relay("export-progress");
export const onExportDone = relay("export-done");
export const onConvertProgress = (fn: Fn<ConvertProgress>) => subscribe<ConvertProgress>("convert-progress", fn);
export const onConvertDone = (fn: Fn<ConvertDone>) => subscribe<ConvertDone>("convert-done", fn);
export const onCopyProgress = relay("copy-progress");
export const onCollectPairing = relay("collect-pairing");
export const onCollectPairingDone = bare("collect-pairing-done");
export const onDriveAuthDone = relay("drive-auth-done");
export const onDriveProgress = relay("drive-progress");
export const onDriveDone = relay("drive-done");
export const onProofProgress = relay("proof://progress");
export const onProofDone = relay("proof://done");
export const onProofFinalProgress = relay("proof://final-progress");
export const onProofAlbumsChanged = bare("proof-albums-changed");
export const onProofAccountChanged = bare("proof-account-changed");
export const onPluginsChanged = bare("plugins-changed");
export const onPluginSelect = relay("plugin-select");
export const onPluginOpenItem = relay("plugin-open-item");
export const onPluginNotify = relay("plugin-notify");
export const onMenuZoom = (fn: Fn<-1 | 1>) => subscribe<number>("menu-zoom", (p) => fn(Number(p) < 0 ? -1 : 1));
export const onMenuSelectAll = bare("menu-select-all");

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
