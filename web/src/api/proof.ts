// Proofing commands and final deliveries. The proof commands' replies take
// their shapes from ./proofTypes until their units declare them. A dialog that
// acts on the library's items keeps the key it was opened with and passes it:
// after a library switch the back end refuses instead of acting elsewhere.
import { callPlain, callWithLib } from "./client";
import { invoke } from "../shell/bridge";
import type {
  AlbumRequest,
  Brand,
  BrandPatch,
  ClientRegion,
  ItemNotes,
  NewActivity,
  PackageCatalog,
  ProofAccount,
  ProofAlbum,
  ProofStatus,
  RoundReport,
  TrimPreview,
  UpdateResult,
} from "./proofTypes";

export type * from "./proofTypes";

// Under the caller's key when it holds one, else the open library's.
function withKey<T>(command: string, args: Record<string, unknown>, key?: string): Promise<T> {
  return key === undefined ? callWithLib<T>(command, args) : invoke<T>(command, { ...args, lib: key });
}

export const proofStatus = () => callPlain<ProofStatus>("proof_status");
export const proofPairInvite = (serverUrl: string, inviteCode: string) =>
  callPlain<ProofAccount>("proof_pair_invite", { serverUrl, inviteCode });
/** True when the service revoked the device; false when only this computer forgot it. */
export const proofUnpair = () => callPlain<boolean>("proof_unpair");
/** Answers the created album's local id; title and counts come with the album list and the events. */
export const proofCreateAlbum = (ids: number[], req: AlbumRequest, key?: string) =>
  withKey<number>("proof_create_album", { ids, req }, key);
export const proofSuggestCover = (ids: number[], key?: string) => withKey<number | null>("proof_suggest_cover", { ids }, key);
/** Answers the client link. */
export const proofPublish = (albumId: number, force: boolean) => callPlain<string>("proof_publish", { albumId, force });
export const proofRetryFailed = (albumId: number) => callPlain<null>("proof_retry_failed", { albumId });
export const proofCancel = () => callPlain<null>("proof_cancel");
export const proofAlbums = (withCodes?: boolean) => callPlain<ProofAlbum[]>("proof_albums", { withCodes: withCodes ?? false });
export const proofUpdate = (albumId: number, key?: string) => withKey<UpdateResult>("proof_update", { albumId }, key);
export const proofLastReport = (albumId: number) => callPlain<RoundReport | null>("proof_last_report", { albumId });
export const proofHistory = (albumId: number) => callPlain<unknown[]>("proof_history", { albumId });
export const proofAlbumItems = (albumId: number) => callPlain<number[]>("proof_album_items", { albumId });
export const proofSetPrintLimit = (albumId: number, limit: number) =>
  callPlain<number>("proof_set_print_limit", { albumId, limit });
export const proofMigrateHearts = () => callPlain<number>("proof_migrate_hearts");
/** `itemIds` null: every conflict of the last round. Answers the items changed. */
export const proofResolveConflicts = (albumId: number, itemIds: number[] | null, key?: string) =>
  withKey<number[]>("proof_resolve_conflicts", { albumId, itemIds }, key);
export const proofDeleteAlbum = (albumId: number) => callPlain<null>("proof_delete_album", { albumId });
export const proofRegions = (itemId: number) => callPlain<ClientRegion[]>("proof_regions", { itemId });
export const proofItemNotes = (itemId: number) => callPlain<ItemNotes>("proof_item_notes", { itemId });
export const proofNotedItems = () => callPlain<number[]>("proof_noted_items");
export const proofCheckNew = () => callPlain<NewActivity[]>("proof_check_new");
export const proofBrand = () => callPlain<Brand>("proof_brand");
export const proofSetBrand = (patch: BrandPatch) => callPlain<Brand>("proof_set_brand", { patch });
export const proofBrandLogo = (path: string) => callPlain<Brand>("proof_brand_logo", { path });
export const proofRemoveLogo = () => callPlain<Brand>("proof_remove_logo");
export const proofPackages = () => callPlain<PackageCatalog>("proof_packages");
export const proofSetPackages = (catalog: PackageCatalog) => callPlain<PackageCatalog>("proof_set_packages", { catalog });
export const proofTrimPreview = (albumId: number, key?: string) => withKey<TrimPreview>("proof_trim_preview", { albumId }, key);
export const proofTrimApply = (albumId: number, dropIds: number[], key?: string) =>
  withKey<number>("proof_trim_apply", { albumId, dropIds }, key);
export const proofTrimUndo = (albumId: number, key?: string) => withKey<number>("proof_trim_undo", { albumId }, key);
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

/** What the proofing views send; the dialogs that touch items hold the key they were opened with. */
export interface ProofClient {
  status: () => Promise<ProofStatus>;
  packages: () => Promise<PackageCatalog>;
  albums: () => Promise<ProofAlbum[]>;
  queryItems: (ids: number[]) => Promise<{ id: number; path: string; ext: string }[]>;
  suggestCover: (ids: number[]) => Promise<number | null>;
  createAlbum: (ids: number[], req: AlbumRequest) => Promise<number>;
  cancel: () => Promise<null>;
  retryFailed: (albumId: number) => Promise<null>;
  publish: (albumId: number) => Promise<string>;
  update: (albumId: number) => Promise<UpdateResult>;
  lastReport: (albumId: number) => Promise<RoundReport | null>;
  deleteAlbum: (albumId: number) => Promise<null>;
  resolveConflicts: (albumId: number, itemIds: number[] | null) => Promise<number[]>;
  trimPreview: (albumId: number) => Promise<TrimPreview>;
  trimApply: (albumId: number, dropIds: number[]) => Promise<number>;
  trimUndo: (albumId: number) => Promise<number>;
}
