// The finished-photo review's calls, through the generated client's declared
// commands; a dialog's client carries the library key it was opened with.
import * as api from "../../../api/proof";
import type { FinalNewsEntry, FinalSummary, Message, MessageList } from "../../../api/generated/commands";
import { subscribe } from "../../../api/client";
import { onDriveDone } from "../../../api/events";

export type { FinalNewsEntry, FinalSummary };

export interface FinalRegion {
  x: number;
  y: number;
  w: number;
  h: number;
  shape?: string | null;
  note?: string | null;
  author?: string | null;
  remoteId?: string | null;
}

export interface FinalReview {
  reviewId?: string | null;
  version?: number | null;
  verdict?: string | null;
  note?: string | null;
  regions?: FinalRegion[] | null;
  via?: string | null;
  clientName?: string | null;
  at?: number | null;
}

export interface FinalPhoto {
  photoId: string;
  quarnItemId?: number | null;
  sourceQuarnItemId?: number | null;
  fileName: string;
  relDir: string;
  version: number;
  state: string;
  latestReview?: FinalReview | null;
  comments?: number | null;
}

export interface FinalDelivery {
  url: string;
  scope?: string | null;
  files?: number | null;
  bytes?: number | null;
  at: number;
}

export interface FinalCounts {
  total: number;
  ok: number;
  changes: number;
  updated: number;
  none: number;
}

/** `proof_final_get`: an album's final-delivery state. */
export interface FinalState {
  albumId: number;
  phase?: string | null;
  round: number;
  approvedAt?: number | null;
  approvalDigest?: string | null;
  delivery?: FinalDelivery | null;
  counts: FinalCounts;
  unread: number;
  photos: FinalPhoto[];
}

/** An entry of `proof_final_log`. */
export interface FinalLogEntry {
  id: string | number;
  at: number;
  kind: string;
  photoId?: string | null;
  round?: number | null;
  version?: number | null;
  verdict?: string | null;
  note?: string | null;
  regions?: FinalRegion[] | null;
  by?: { type?: string; id?: string; name?: string | null } | null;
}

/** A message of `proof_messages` and the reply of `proof_post_message`; ids are the service's. */
export type FinalMessage = Message;
export type FinalMessages = MessageList;

export interface FinalSendFailure {
  fileName: string;
  relDir?: string;
  error: string;
}

export interface FinalSendResult {
  sent: number;
  round?: number;
  failed: FinalSendFailure[];
}

export interface FinalProgress {
  albumId: number;
  done: number;
  total: number;
}

/** What the board, the send dialog and the review block send; a dialog's client carries its library key. */
export interface FinalsClient {
  summary: (albumId: number) => Promise<FinalSummary>;
  get: (albumId: number) => Promise<FinalState>;
  log: (albumId: number) => Promise<FinalLogEntry[]>;
  send: (albumId: number) => Promise<FinalSendResult>;
  reopen: (albumId: number) => Promise<unknown>;
  evidence: (albumId: number, photoId: string, version: number) => Promise<Blob>;
  messages: (albumId: number) => Promise<FinalMessages>;
  post: (albumId: number, text: string, photoId: string | null) => Promise<FinalMessage>;
  markRead: (albumId: number, upTo: string) => Promise<unknown>;
  onProgress: (fn: (p: FinalProgress) => void) => Promise<() => void>;
  /** A Drive upload ended; a delivery it made is on the service by then. */
  onDriveDone: (fn: () => void) => Promise<() => void>;
}

/** With `key`, the declared calls carry that library key (a dialog's), else the open library's. */
export function finalsClient(key?: string): FinalsClient {
  return {
    summary: (albumId) => api.proofFinalSummary(albumId, key),
    get: (albumId) => api.proofFinalGet(albumId, key) as Promise<FinalState>,
    log: (albumId) => api.proofFinalLog(albumId, key) as Promise<FinalLogEntry[]>,
    send: (albumId) => api.proofFinalSend(albumId, key),
    reopen: (albumId) => api.proofFinalReopen(albumId, key),
    evidence: (albumId, photoId, version) => api.proofFinalEvidence(albumId, photoId, version, key),
    messages: (albumId) => api.proofMessages(albumId, key),
    post: (albumId, text, photoId) => api.proofPostMessage(albumId, text, photoId, key),
    markRead: (albumId, upTo) => api.proofMarkRead(albumId, upTo, key),
    onProgress: (fn) => subscribe("proof://final-progress", fn),
    onDriveDone: (fn) => onDriveDone(() => fn()),
  };
}
