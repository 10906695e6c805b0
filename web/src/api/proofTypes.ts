// The shapes of the proofing commands' arguments and replies that the command
// table does not declare yet. Kept in this one module: when the proof
// commands' units land, these become re-exports of the generated records.
export type { ProofDone, ProofFailure, ProofProgress } from "./generated/commands";

export interface ProofAccount {
  serverUrl: string;
  deviceId: string;
  studioName: string;
}

export interface ProofStatus {
  serverUrl: string | null;
  account: ProofAccount | null;
  accountError: string | null;
  busyAlbum: number | null;
  adminPairing: boolean;
}

export interface ProofTier {
  id: string;
  name: string;
  price: number;
  includedCount: number;
}

export interface PackageCatalog {
  tiers: ProofTier[];
  extraPrice: number;
}

export type RuleKind = "none" | "min" | "max" | "range" | "exact";

export interface SelectionRule {
  kind: RuleKind;
  min: number | null;
  max: number | null;
}

export interface ClientTag {
  id: string;
  name: string;
  color: string;
}

export interface AlbumPackage {
  includedCount: number | null;
  extraPrice: number;
  currency: "VND";
  tiers?: ProofTier[];
  tierId?: string;
}

export interface AlbumPermissions {
  rating: boolean;
  tags: ClientTag[];
  regions: boolean;
  photoNotes: boolean;
  generalNote: true;
  download: "off" | "1000" | "2048";
}

export interface AlbumSettings {
  title: string;
  accessCode: string | null;
  selectionRule: SelectionRule;
  package: AlbumPackage;
  permissions: AlbumPermissions;
  theme: "gray";
  watermarked: boolean;
  showFileNames: boolean;
  expiresAt: number | null;
  printLimit: number;
}

/** Where an album's photos came from: the place's key when it is a whole place, its name, where it was made. */
export interface ProofSource {
  key?: string | null;
  name: string;
  at?: string | null;
}

export interface AlbumRequest {
  album: AlbumSettings;
  quarn: { pickedTag: string; pickedLabel: null; printTag: string };
  watermark: unknown;
  source: ProofSource | null;
  coverItemId: number | null;
}

export type AlbumStatus = "draft" | "uploading" | "published" | "closed" | "deleted";

export interface ProofAlbum {
  id: number;
  remoteId: string | null;
  serverUrl: string;
  title: string;
  slug: string | null;
  url: string | null;
  settings: { album?: Partial<AlbumSettings>; source?: ProofSource | null } | null;
  status: AlbumStatus;
  lastSeq: number;
  lastSyncMs: number | null;
  createdMs: number;
  publishedMs: number | null;
  photoCount: number;
  readyCount: number;
  failedCount: number;
  zoomDoneCount: number;
  zoomFailedCount: number;
  coverIds: number[];
  accessCode?: string | null;
  busy: boolean;
  live?: { hearts: number; prints: number; unsent: number } | null;
}

export interface ReportPhoto {
  photoId: string | number;
  itemId: number | null;
  fileName: string;
}

export interface ReportConflict {
  itemId: number;
  fileName: string;
  field: string;
  studio: number;
  client: number;
  kept: string;
}

export interface RoundReport {
  albumLocalId: number;
  albumRemoteId: string;
  fetchedSeqs: number[];
  appliedSeq: number | null;
  client: string | null;
  submittedAt: string | number | null;
  generalNote: string | null;
  pickedCount: number;
  extraCount: number;
  extraAmount: number;
  currency: string;
  changed: {
    items: number;
    ratings: number;
    tagsAdded: number;
    tagsRemoved: number;
    labels: number;
    notes: number;
    regionsAdded: number;
    regionsUpdated: number;
    regionsRemoved: number;
  };
  conflicts: ReportConflict[];
  unmatched: ReportPhoto[];
  hashChanged: ReportPhoto[];
  serverHashMismatch: number;
  xmpWritten: number;
  elapsedMs: number;
  notePhotos: number;
  regionPhotos: number;
}

export interface UpdateTier {
  name: string;
  includedCount: number;
  price: number;
  upgradedFrom: string | null;
  acceptExtra: boolean;
}

export interface UpdateResult {
  report: RoundReport | null;
  livePicked: number;
  liveClients: number;
  lastActivityAt: string | number | null;
  tier: UpdateTier | null;
}

export interface TrimItem {
  itemId: number;
  fileName: string;
  rating: number;
  liked: boolean;
  noted: boolean;
  dupOf: number | null;
  drop: boolean;
}

export interface TrimPreview {
  target: number | null;
  tierName: string | null;
  picked: number;
  over: number;
  pickedTag: string;
  trimmed: number;
  items: TrimItem[];
}

export interface Brand {
  accent: string | null;
  zalo: string | null;
  hotline: string | null;
  logoUrl: string | null;
}

export interface BrandPatch {
  accent: string | null;
  zalo: string | null;
  hotline: string | null;
}

export interface ClientRegion {
  remoteId: string;
  commentId: number | null;
  x: number;
  y: number;
  w: number;
  h: number;
  shape: string;
  note: string;
  author: string | null;
}

export interface ItemNotes {
  notes: string[];
  regions: ClientRegion[];
}

export interface NewActivity {
  albumId: number;
  title: string;
  seq: number;
  submittedAt: string | number | null;
  client: string | null;
  rounds: number;
  picked: number;
  notes: number;
  regions: number;
  regionPhotos: number;
  generalNote: string | null;
}
