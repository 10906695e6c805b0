// Proofing commands and final deliveries.
import { callPlain, callWithLib } from "./client";
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type {
  ItemProofNotes,
  ItemProofRegion,
  NewActivity,
  ProofAlbumListEntry,
  ProofApplyReport,
  ProofRoundHistoryEntry,
  ProofUpdateReply,
  TrimPreview,
} from "./generated/commands";

export const proofStatus = () => callPlain("proof_status");
export const proofPair = (serverUrl: string, adminToken: string) => callPlain("proof_pair", { serverUrl, adminToken });
export const proofPairInvite = (serverUrl: string, inviteCode: string) =>
  callPlain("proof_pair_invite", { serverUrl, inviteCode });
export const proofUnpair = () => callPlain("proof_unpair");
export const proofCreateAlbum = (ids: number[], req: unknown) => callWithLib("proof_create_album", { ids, req });
export const proofSuggestCover = (ids: number[]) => callWithLib("proof_suggest_cover", { ids });
export const proofPublish = (albumId: unknown, force: boolean) => callPlain("proof_publish", { albumId, force });
export const proofRetryFailed = (albumId: unknown) => callPlain("proof_retry_failed", { albumId });
export const proofCancel = () => callPlain("proof_cancel");
export const proofSetPrintLimit = (albumId: unknown, limit: unknown) =>
  callPlain("proof_set_print_limit", { albumId, limit });
export const proofMigrateHearts = () => callPlain("proof_migrate_hearts");
export const proofDeleteAlbum = (albumId: unknown) => callPlain("proof_delete_album", { albumId });
export const proofBrand = () => callPlain("proof_brand");
export const proofSetBrand = (patch: unknown) => callPlain("proof_set_brand", { patch });
export const proofRemoveLogo = () => callPlain("proof_remove_logo");
export const proofPackages = () => callPlain("proof_packages");
export const proofSetPackages = (catalog: unknown) => callPlain("proof_set_packages", { catalog });
export const proofFinalAlbum = (path: string) => callWithLib("proof_final_album", { path });
export const proofFinalSummary = (albumId: unknown) => callWithLib("proof_final_summary", { albumId });
export const proofFinalNews = () => callPlain("proof_final_news");

export const proofFinalSend = (albumId: unknown) => callWithLib("proof_final_send", { albumId });
export const proofFinalGet = (albumId: unknown) => callWithLib("proof_final_get", { albumId });
export const proofFinalLog = (albumId: unknown) => callWithLib("proof_final_log", { albumId });
export const proofFinalReopen = (albumId: unknown) => callWithLib("proof_final_reopen", { albumId });
export const proofMessages = (albumId: unknown) => callWithLib("proof_messages", { albumId });
export const proofPostMessage = (albumId: unknown, text: string, photoId?: unknown) =>
  callWithLib("proof_post_message", { albumId, text, photoId: photoId ?? null });
export const proofMarkRead = (albumId: unknown, upTo: unknown) => callWithLib("proof_mark_read", { albumId, upTo });

/** The reply's bytes, however the channel carried them, as a JPEG blob. */
export function bytesToJpegBlob(reply: unknown): Blob {
  let bytes: Uint8Array;
  if (reply instanceof ArrayBuffer) bytes = new Uint8Array(reply);
  else if (ArrayBuffer.isView(reply)) bytes = new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  else if (Array.isArray(reply)) bytes = Uint8Array.from(reply as number[]);
  else if (typeof reply === "string") bytes = Uint8Array.from(atob(reply), (c) => c.charCodeAt(0));
  else bytes = new Uint8Array(0);
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/jpeg" });
}

export const proofFinalEvidence = async (albumId: unknown, photoId: unknown, version: unknown) =>
  bytesToJpegBlob(await callWithLib("proof_final_evidence", { albumId, photoId, version }));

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
