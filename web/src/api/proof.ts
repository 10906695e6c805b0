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
/** Pairs by invite code; "proof-account-changed" follows. */
export const proofPairInvite = (serverUrl: string, inviteCode: string) =>
  plain.proof_pair_invite({ serverUrl, inviteCode });
/** Whether the service confirmed (false: removed on this computer only). */
export const proofUnpair = () => plain.proof_unpair();
/** The new album's id; its job reports through "proof://progress" and "proof://done". */
export const proofCreateAlbum = (ids: number[], req: ProofCreateRequest, lib?: string) =>
  keyed.proof_create_album({ ids, req }, lib);
export const proofSuggestCover = (ids: number[], lib?: string) => keyed.proof_suggest_cover({ ids }, lib);
/** The album's guest link. */
export const proofPublish = (albumId: number, force: boolean) => plain.proof_publish({ albumId, force });
export const proofRetryFailed = (albumId: number) => plain.proof_retry_failed({ albumId });
export const proofCancel = () => plain.proof_cancel();
export const proofSetPrintLimit = (albumId: number, limit: number) => plain.proof_set_print_limit({ albumId, limit });
export const proofMigrateHearts = () => plain.proof_migrate_hearts();
/** Null, or "proof-deleted-here-only" when the album's server is not the paired one and only this computer's copy went. */
export const proofDeleteAlbum = (albumId: number) => plain.proof_delete_album({ albumId });
export const proofBrand = () => plain.proof_brand();
export const proofSetBrand = (patch: BrandPatch) => plain.proof_set_brand({ patch });
export const proofBrandLogo = (path: string) => plain.proof_brand_logo({ path });
export const proofRemoveLogo = () => plain.proof_remove_logo();
export const proofPackages = () => plain.proof_packages();
export const proofSetPackages = (catalog: PackageCatalog) => plain.proof_set_packages({ catalog });

// ---- Final deliveries ----

/** The album whose finished-photos folder a folder on disk is, or null. */
export const proofFinalAlbum = (path: string, lib?: string) => keyed.proof_final_album({ path }, lib);
export const proofFinalSummary = (albumId: number, lib?: string) => keyed.proof_final_summary({ albumId }, lib);
export const proofFinalNews = () => plain.proof_final_news({});

/** Progress comes as "proof://final-progress", once per batch. */
export const proofFinalSend = (albumId: number, lib?: string) => keyed.proof_final_send({ albumId }, lib);
/** Null while the album has no final delivery. */
export const proofFinalGet = (albumId: number, lib?: string) => keyed.proof_final_get({ albumId }, lib);
export const proofFinalLog = (albumId: number, lib?: string) => keyed.proof_final_log({ albumId }, lib);
export const proofFinalReopen = (albumId: number, lib?: string) => keyed.proof_final_reopen({ albumId }, lib);
export const proofMessages = (albumId: number, lib?: string) => keyed.proof_messages({ albumId }, lib);
export const proofPostMessage = (albumId: number, text: string, photoId?: string | null, lib?: string) =>
  keyed.proof_post_message({ albumId, text, photoId: photoId ?? null }, lib);
export const proofMarkRead = (albumId: number, upTo: string, lib?: string) =>
  keyed.proof_mark_read({ albumId, upTo }, lib);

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
export const proofLastReport = (albumId: number) => plain.proof_last_report({ albumId });
export const proofHistory = (albumId: number) => plain.proof_history({ albumId });
export const proofAlbumItems = (albumId: number) => plain.proof_album_items({ albumId });
/** `itemIds` null: every photo of the album. */
export const proofResolveConflicts = (albumId: number, itemIds: number[] | null, lib?: string) =>
  keyed.proof_resolve_conflicts({ albumId, itemIds }, lib);
export const proofRegions = (itemId: number) => plain.proof_regions({ itemId });
export const proofItemNotes = (itemId: number) => plain.proof_item_notes({ itemId });
export const proofNotedItems = () => plain.proof_noted_items();
export const proofCheckNew = () => plain.proof_check_new();
export const proofTrimPreview = (albumId: number, lib?: string) => keyed.proof_trim_preview({ albumId }, lib);
export const proofTrimApply = (albumId: number, dropIds: number[], lib?: string) =>
  keyed.proof_trim_apply({ albumId, dropIds }, lib);
export const proofTrimUndo = (albumId: number, lib?: string) => keyed.proof_trim_undo({ albumId }, lib);
