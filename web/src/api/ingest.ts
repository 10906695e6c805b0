// The card ingest's records and events' payloads: the declared ones, and the
// settings as the dialog holds them. None of its commands checks the library key.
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
  RecentShow as StoredRecentShow,
  RunningIngest,
  SegmentDef,
  SegmentStats,
  SlowWarning,
  StartRequest,
  XmpFields,
} from "./generated/commands";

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

