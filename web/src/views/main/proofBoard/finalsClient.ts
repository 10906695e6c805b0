// The finished-photo review's calls: the generated commands it sends, each with
// the library key its client was opened with, and the events it hears.
import { bindKey, type Keyed } from "../../../api/bindKey";
import type { FinalProgress } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import { subscribe } from "../../../api/client";
import { onDriveDone } from "../../../api/events";

/** The declared commands the board, the send dialog and the review block send. */
const FINALS_CALLS = [
  "proof_final_summary",
  "proof_final_get",
  "proof_final_log",
  "proof_final_send",
  "proof_final_reopen",
  "proof_messages",
  "proof_post_message",
  "proof_mark_read",
  "proof_unsent_deliveries",
  "proof_send_delivery",
] as const;

export type FinalsCalls = Pick<Keyed, (typeof FINALS_CALLS)[number]>;

export interface FinalsClient extends FinalsCalls {
  /** The client's proof picture of a photo's version, as a JPEG blob. */
  evidence: (albumId: number, photoId: string, version: number) => Promise<Blob>;
  onProgress: (fn: (p: FinalProgress) => void) => Promise<() => void>;
  /** A Drive upload ended; a delivery it made is on the service by then, or kept to be sent again. */
  onDriveDone: (fn: () => void) => Promise<() => void>;
  /** A kept Drive delivery was sent, or refused again. */
  onDeliveryChanged: (fn: () => void) => Promise<() => void>;
}

/** With `key`, the declared calls carry that library key (a dialog's), else the open library's. */
export function finalsClient(key?: string): FinalsClient {
  return {
    ...bindKey(key, FINALS_CALLS),
    // Shown only as an image: the reply's bytes are wrapped as "image/jpeg" whatever they hold.
    evidence: async (albumId, photoId, version) =>
      new Blob([await keyed.proof_final_evidence({ albumId, photoId, version }, key)], { type: "image/jpeg" }),
    onProgress: (fn) => subscribe("proof://final-progress", fn),
    onDriveDone: (fn) => onDriveDone(() => fn()),
    onDeliveryChanged: (fn) => subscribe("proof-delivery-changed", () => fn()),
  };
}
