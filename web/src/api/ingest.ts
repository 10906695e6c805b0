// Card ingest commands. All of them are plain: none checks the library key.
// The records and the events' payloads are the declared ones.
import { type EventPayload } from "./client";
import type {
  CardAnalysis,
  CardCopyState,
  CardInfo,
  CardRef,
  IngestDoneSummary,
  IngestFileError,
  IngestSettings as StoredIngestSettings,
  IngestStateReply,
  NamePreview,
  PreviewNameArgs,
  RecentShow as StoredRecentShow,
  RunningIngest,
  SegmentDef,
  SegmentStats,
  SlowWarning,
  StartRequest,
  XmpFields,
} from "./generated/commands";
import * as plain from "./generated/plain";

// CardCopyState: how much of a card already lies at the destinations.
// IngestDoneSummary: what "ingest-done" carries, and each of `ingest_state`'s last runs.
// SlowWarning: what limits the speed; the USB link speed keeps the event's key `link_mbps`.
export type {
  CardAnalysis,
  CardCopyState,
  CardInfo,
  CardRef,
  IngestDoneSummary,
  IngestFileError,
  IngestStateReply,
  NamePreview,
  RunningIngest,
  SegmentDef,
  SegmentStats,
  SlowWarning,
  StartRequest,
  StoredIngestSettings,
  XmpFields,
};

// The back end fills what a stored file leaves out; the dialog holds every
// field (`overlaySettings`).
export type RecentShow = Required<StoredRecentShow>;
export type IngestSettings = Omit<Required<StoredIngestSettings>, "recent"> & { recent: RecentShow[] };

export type CopyState = CardCopyState["state"];

export type { IngestCardDone, IngestProgress, IngestThumb } from "./generated/commands";

export type IngestErrorEvent = EventPayload<"ingest-error">;

export const ingestListCards = () => plain.ingest_list_cards();
export const ingestScanCard = (root: string) => plain.ingest_scan_card({ root });
export const ingestGetSettings = () => plain.ingest_get_settings();
export const ingestSetSettings = (settings: IngestSettings) => plain.ingest_set_settings({ settings });
export const ingestAnalyze = (root: string, clockOffsetS: number, gapMin: number, show: string, resplit: boolean) =>
  plain.ingest_analyze({ root, clockOffsetS, gapMin, show, resplit });
export const ingestPreviewName = (args: PreviewNameArgs) => plain.ingest_preview_name(args);
export const ingestStart = (req: StartRequest) => plain.ingest_start({ req });
export const ingestState = () => plain.ingest_state();
export const ingestCancel = (root: string) => plain.ingest_cancel({ root });
/** `open` false shows the path in the file manager, true opens it. */
export const ingestReveal = (path: string, open: boolean) => plain.ingest_reveal({ path, open });
/** The library ids of a card's copied files; `paths` null for all of them. */
export const ingestLibraryIds = (root: string, paths: string[] | null = null) => plain.ingest_library_ids({ root, paths });
/** The patterns are left unfilled: the back end fills them per group. Resolves to the groups made. */
export const ingestGroupBursts = (root: string, parent: string, child: string) =>
  plain.ingest_group_bursts({ root, parent, child });
