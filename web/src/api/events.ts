// Event subscriptions of the main window. Each resolves to its disposer.
import { subscribe } from "./client";
import type { ConvertDone, ConvertProgress } from "./convert";
import type { CullPackProgress, CullProgress } from "./cull";
import type {
  CardRef,
  IngestCardDone,
  IngestDone,
  IngestErrorEvent,
  IngestProgress,
  IngestThumb,
  SlowCause,
} from "./ingest";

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
export const onScreenshotAdded = relay("screenshot-added");
export const onScreenshotFailed = relay("screenshot-failed");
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
/** The menu's guides entry; no menu sends it yet, the help popover opens them too. */
export const onMenuGuides = bare("menu-guides");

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

export const onIngestCard = (fn: Fn<CardRef>) => subscribe<CardRef>("ingest-card", fn);
export const onIngestCardRemoved = (fn: Fn<string>) =>
  subscribe<{ root?: unknown } | null>("ingest-card-removed", (p) => {
    if (typeof p?.root === "string") fn(p.root);
  });
export const onIngestOpen = bare("ingest-open");

// The event writes the USB link speed as "link_mbps"; the page reads `linkMbps`.
function slowOf(raw: unknown): SlowCause | null {
  if (!raw || typeof raw !== "object") return null;
  const s = raw as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  if (s.kind === "usb2") return { kind: "usb2", linkMbps: num(s.link_mbps ?? s.linkMbps) };
  if (s.kind === "card") return { kind: "card", mbps: num(s.mbps) };
  if (s.kind === "dest") return { kind: "dest", index: num(s.index), mbps: num(s.mbps) };
  return null;
}

export const onIngestProgress = (fn: Fn<IngestProgress>) =>
  subscribe<IngestProgress>("ingest-progress", (p) => fn({ ...p, slow: slowOf(p.slow) }));
export const onIngestThumb = (fn: Fn<IngestThumb>) => subscribe<IngestThumb>("ingest-thumb", fn);
export const onIngestError = (fn: Fn<IngestErrorEvent>) => subscribe<IngestErrorEvent>("ingest-error", fn);
export const onIngestCardDone = (fn: Fn<IngestCardDone>) => subscribe<IngestCardDone>("ingest-card-done", fn);
export const onIngestDone = (fn: Fn<IngestDone>) => subscribe<IngestDone>("ingest-done", fn);

/** A cull run's photos done of its total. */
export const onCullProgress = (fn: Fn<CullProgress>) => subscribe<CullProgress>("cull-progress", fn);
/** The model pack download's bytes done of its total. */
export const onCullPackProgress = (fn: Fn<CullPackProgress>) => subscribe<CullPackProgress>("cull-pack-progress", fn);
