// Card ingest commands. All of them are plain: none checks the library key.
import { callPlain, type EventPayload } from "./client";
import type { IngestFileError as FileErrorRecord, SlowWarning } from "./generated/commands";

export type CopyState = "new" | "partial" | "oneCopy" | "safe";

/** How much of a card already lies at the destinations. */
export interface CardStatus {
  state: CopyState;
  total: number;
  copied: number;
  safe: number;
  missingBytes: number;
  destOffline: number;
  lastIngestMs: number | null;
  lastShow: string | null;
}

/** A card present now; a mounted card's label may be empty. */
export interface CardRef {
  root: string;
  label: string;
}

export interface CardInfo {
  root: string;
  label: string;
  fingerprint: string;
  bus: string;
  protocol: string;
  usbLinkMbps: number | null;
  capacity: number | null;
  photos: number;
  videos: number;
  skippedOther: number;
  files: number;
  bytes: number;
  firstMs: number | null;
  lastMs: number | null;
  cameras: string[];
  workers: number;
  status: CardStatus;
  sampleName: string;
  sampleMs: number;
}

export interface RecentShow {
  show: string;
  client: string;
  atMs: number;
}

export interface SegmentDef {
  startMs: number;
  name: string;
}

export interface IngestSettings {
  dests: string[];
  folderTemplate: string;
  fileTemplate: string;
  studio: string;
  copyright: string;
  writeXmp: boolean;
  verify: boolean;
  eject: boolean;
  autoOpen: boolean;
  recent: RecentShow[];
  backupLater: boolean;
  priority: boolean;
  lockStars: number;
  splitSegments: boolean;
  gapMin: number;
  clockOffsets: Record<string, number>;
  showSegments: Record<string, SegmentDef[]>;
  bursts: boolean;
}

export interface SegmentStats {
  startMs: number;
  endMs: number;
  name: string;
  count: number;
}

export interface CardAnalysis {
  rated: number;
  locked: number;
  segments: SegmentStats[];
  fromShow: boolean;
  savedOffset: number | null;
}

export interface NamePreview {
  path: string;
  unknown: string[];
}

export interface XmpFields {
  studio: string;
  copyright: string;
  client: string;
  show: string;
}

export interface StartRequest {
  root: string;
  show: string;
  client: string;
  dests: string[];
  folderTemplate: string;
  fileTemplate: string;
  xmp: XmpFields | null;
  verify: boolean;
  eject: boolean;
  backupLater: boolean;
  clockOffsetS: number;
  segments: SegmentDef[];
  priority: boolean;
  lockStars: number;
  bursts: boolean;
}

export type OsErrorKind = "io" | "gone" | "denied" | "full" | "readOnly" | "notFound";

export type IngestFileError = FileErrorRecord;

/** What limits the speed; the USB link speed keeps the event's key `link_mbps`. */
export type SlowCause = SlowWarning;

export type IngestProgress = EventPayload<"ingest-progress">;

export type IngestThumb = EventPayload<"ingest-thumb">;

export type IngestErrorEvent = EventPayload<"ingest-error">;

export type IngestCardDone = EventPayload<"ingest-card-done">;

export type IngestDone = EventPayload<"ingest-done">;

export interface RunningIngest {
  root: string;
  label: string;
  show: string;
  dests: string[];
}

export interface IngestStateReply {
  running: RunningIngest[];
  lastDone: IngestDone[];
}

export const ingestListCards = () => callPlain<CardRef[]>("ingest_list_cards");
export const ingestScanCard = (root: string) => callPlain<CardInfo>("ingest_scan_card", { root });
export const ingestGetSettings = () => callPlain<Partial<IngestSettings> | null>("ingest_get_settings");
export const ingestSetSettings = (settings: IngestSettings) => callPlain<null>("ingest_set_settings", { settings });
export const ingestAnalyze = (root: string, clockOffsetS: number, gapMin: number, show: string, resplit: boolean) =>
  callPlain<CardAnalysis>("ingest_analyze", { root, clockOffsetS, gapMin, show, resplit });
export const ingestPreviewName = (args: {
  root: string;
  folderTemplate: string;
  fileTemplate: string;
  show: string;
  client: string;
  clockOffsetS: number;
  segments: SegmentDef[] | null;
}) => callPlain<NamePreview>("ingest_preview_name", args);
export const ingestStart = (req: StartRequest) => callPlain<null>("ingest_start", { req });
export const ingestState = () => callPlain<IngestStateReply>("ingest_state");
export const ingestCancel = (root: string) => callPlain<null>("ingest_cancel", { root });
/** `open` false shows the path in the file manager, true opens it. */
export const ingestReveal = (path: string, open: boolean) => callPlain<null>("ingest_reveal", { path, open });
/** The patterns are left unfilled: the back end fills them per group. Resolves to the groups made. */
export const ingestGroupBursts = (root: string, parent: string, child: string) =>
  callPlain<number>("ingest_group_bursts", { root, parent, child });
