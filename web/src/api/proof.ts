// Proofing commands and final deliveries, declared units typed by the
// generated client.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type {
  Brand,
  BrandPatch,
  ItemProofNotes,
  ItemProofRegion,
  NewActivity,
  PackageCatalog,
  ProofAlbumListEntry,
  ProofApplyReport,
  ProofCreateAlbumArgs,
  ProofPairingSummary,
  ProofRoundHistoryEntry,
  ProofStatus,
  ProofUpdateReply,
  TrimPreview,
} from "./generated/commands";

export type { Brand, BrandPatch, PackageCatalog, ProofPairingSummary, ProofStatus };
export type ProofCreateRequest = ProofCreateAlbumArgs["req"];

export const proofStatus = () => plain.proof_status();
export const proofBrandLogo = (path: string) => plain.proof_brand_logo({ path });

// ---- Final deliveries ----

/** The album whose finished-photos folder a folder on disk is, or null. */
export const proofFinalAlbum = (path: string, lib?: string) => keyed.proof_final_album({ path }, lib);

export const proofPostMessage = (albumId: number, text: string, photoId?: string | null, lib?: string) =>
  keyed.proof_post_message({ albumId, text, photoId: photoId ?? null }, lib);

/** Shown only as an image: the reply's bytes are wrapped as "image/jpeg" whatever they hold. */
export const proofFinalEvidence = async (albumId: number, photoId: string, version: number, lib?: string) =>
  new Blob([await keyed.proof_final_evidence({ albumId, photoId, version }, lib)], { type: "image/jpeg" });

// ---- The album list, results rounds, activity, trims, notes and regions ----

export type {
  ItemProofNotes,
  ItemProofRegion,
  NewActivity,
  ProofAlbumListEntry,
  ProofApplyReport,
  ProofRoundHistoryEntry,
  ProofUpdateReply,
  TrimPreview,
};

/** Codes only when asked for: the list of an ordinary album view carries none. */
export const proofAlbums = (withCodes?: boolean) => plain.proof_albums({ withCodes: withCodes ?? false });
export const proofUpdate = (albumId: number, lib?: string) => keyed.proof_update({ albumId }, lib);
export const proofAlbumItems = (albumId: number) => plain.proof_album_items({ albumId });
export const proofRegions = (itemId: number) => plain.proof_regions({ itemId });
export const proofItemNotes = (itemId: number) => plain.proof_item_notes({ itemId });
export const proofNotedItems = () => plain.proof_noted_items();
