// The finished-photo review's calls: the generated commands it sends, each with
// the library key its client was opened with, and the events it hears.
import * as keyed from "../../../api/generated/keyed";
import type { FinalProgress } from "../../../api/generated/commands";
import { proofFinalEvidence } from "../../../api/proof";
import { subscribe } from "../../../api/client";
import { onDriveDone } from "../../../api/events";

/** The declared commands the board, the send dialog and the review block send. */
export type FinalsCalls = Pick<
  typeof keyed,
  | "proof_final_summary"
  | "proof_final_get"
  | "proof_final_log"
  | "proof_final_send"
  | "proof_final_reopen"
  | "proof_messages"
  | "proof_post_message"
  | "proof_mark_read"
>;

export interface FinalsClient extends FinalsCalls {
  /** The client's proof picture of a photo's version, as a JPEG blob. */
  evidence: (albumId: number, photoId: string, version: number) => Promise<Blob>;
  onProgress: (fn: (p: FinalProgress) => void) => Promise<() => void>;
  /** A Drive upload ended; a delivery it made is on the service by then. */
  onDriveDone: (fn: () => void) => Promise<() => void>;
}

/** With `key`, the declared calls carry that library key (a dialog's), else the open library's. */
export function finalsClient(key?: string): FinalsClient {
  return {
    proof_final_summary: (args, lib = key) => keyed.proof_final_summary(args, lib),
    proof_final_get: (args, lib = key) => keyed.proof_final_get(args, lib),
    proof_final_log: (args, lib = key) => keyed.proof_final_log(args, lib),
    proof_final_send: (args, lib = key) => keyed.proof_final_send(args, lib),
    proof_final_reopen: (args, lib = key) => keyed.proof_final_reopen(args, lib),
    proof_messages: (args, lib = key) => keyed.proof_messages(args, lib),
    proof_post_message: (args, lib = key) => keyed.proof_post_message(args, lib),
    proof_mark_read: (args, lib = key) => keyed.proof_mark_read(args, lib),
    evidence: (albumId, photoId, version) => proofFinalEvidence(albumId, photoId, version, key),
    onProgress: (fn) => subscribe("proof://final-progress", fn),
    onDriveDone: (fn) => onDriveDone(() => fn()),
  };
}
