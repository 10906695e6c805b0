// Proofing commands and final deliveries.
import { callPlain, callWithLib } from "./client";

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
export const proofAlbums = (withCodes?: boolean) => callPlain("proof_albums", { withCodes: withCodes ?? false });
export const proofUpdate = (albumId: unknown) => callWithLib("proof_update", { albumId });
export const proofLastReport = (albumId: unknown) => callPlain("proof_last_report", { albumId });
export const proofHistory = (albumId: unknown) => callPlain("proof_history", { albumId });
export const proofAlbumItems = (albumId: unknown) => callPlain("proof_album_items", { albumId });
export const proofSetPrintLimit = (albumId: unknown, limit: unknown) =>
  callPlain("proof_set_print_limit", { albumId, limit });
export const proofMigrateHearts = () => callPlain("proof_migrate_hearts");
export const proofResolveConflicts = (albumId: unknown, itemIds: number[]) =>
  callWithLib("proof_resolve_conflicts", { albumId, itemIds });
export const proofDeleteAlbum = (albumId: unknown) => callPlain("proof_delete_album", { albumId });
export const proofRegions = (itemId: number) => callPlain("proof_regions", { itemId });
export const proofItemNotes = (itemId: number) => callPlain("proof_item_notes", { itemId });
export const proofNotedItems = () => callPlain("proof_noted_items");
export const proofCheckNew = () => callPlain("proof_check_new");
export const proofBrand = () => callPlain("proof_brand");
export const proofSetBrand = (patch: unknown) => callPlain("proof_set_brand", { patch });
export const proofRemoveLogo = () => callPlain("proof_remove_logo");
export const proofPackages = () => callPlain("proof_packages");
export const proofSetPackages = (catalog: unknown) => callPlain("proof_set_packages", { catalog });
export const proofTrimPreview = (albumId: unknown) => callWithLib("proof_trim_preview", { albumId });
export const proofTrimApply = (albumId: unknown, dropIds: unknown[]) =>
  callWithLib("proof_trim_apply", { albumId, dropIds });
export const proofTrimUndo = (albumId: unknown) => callWithLib("proof_trim_undo", { albumId });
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
