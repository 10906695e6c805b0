// The proofing records the views read, named once: the generated records of
// the proof commands, and the few readings the views make of their open parts
// (a catalogue's defaults, an album's stored source, an update's tier).
import type {
  Brand,
  BrandPatch,
  CreateRequest,
  ItemProofNotes,
  ItemProofRegion,
  NewActivity,
  PackageCatalog as SentCatalog,
  PackageTier,
  ProofAlbumListEntry,
  ProofApplyReport,
  ProofPairingSummary,
  ProofStatus,
  ProofUpdateReply,
  SelectionRule,
  TagOption,
  TrimItem,
  TrimPreview,
} from "./generated/commands";

export type { ProofDone, ProofFailure, ProofProgress } from "./generated/commands";
export type { Brand, BrandPatch, NewActivity, ProofStatus, SelectionRule, TrimItem, TrimPreview };

export type {
  CreateRequest,
  ItemProofNotes,
  ItemProofRegion,
  PackageTier,
  ProofAlbumListEntry,
  ProofApplyReport,
  ProofPairingSummary,
  ProofUpdateReply,
  TagOption,
};
export type RuleKind = "none" | "min" | "max" | "range" | "exact";
export type AlbumStatus = "draft" | "uploading" | "published" | "closed" | "deleted";

/** A catalogue with its defaults filled in: no tiers, no extra price. */
export interface PackageCatalog {
  tiers: PackageTier[];
  extraPrice: number;
}
export type { SentCatalog };

export const fullCatalog = (c: SentCatalog): PackageCatalog => ({ tiers: c.tiers ?? [], extraPrice: c.extraPrice ?? 0 });

/** Where an album's photos came from: the place's key when it is a whole place, its name, where it was made. */
export interface ProofSource {
  key?: string | null;
  name: string;
  at?: string | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The source stored with an album's request, when it has one. */
export function albumSource(a: Pick<ProofAlbumListEntry, "settings">): ProofSource | null {
  const s = isObject(a.settings) ? a.settings.source : null;
  if (!isObject(s) || typeof s.name !== "string") return null;
  return { name: s.name, key: typeof s.key === "string" ? s.key : null, at: typeof s.at === "string" ? s.at : null };
}

/** The package an update reports: its name, size, price, whether the client upgraded or keeps extras. */
export interface UpdateTier {
  name: string;
  includedCount: number;
  price: number;
  upgradedFrom: string | null;
  acceptExtra: boolean;
}

export function updateTier(r: Pick<ProofUpdateReply, "tier">): UpdateTier | null {
  const t = r.tier;
  if (!isObject(t) || typeof t.name !== "string") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    name: t.name,
    includedCount: num(t.includedCount),
    price: num(t.price),
    upgradedFrom: typeof t.upgradedFrom === "string" && t.upgradedFrom !== "" ? t.upgradedFrom : null,
    acceptExtra: t.acceptExtra === true,
  };
}
