// Batch conversion of the selected items; its events are in events.ts.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { ConvertOptions } from "./generated/commands";

/** Where the copies go: the application's conversions folder, beside each source, or a chosen folder. */
export type ConvertDest = { kind: "app" } | { kind: "beside" } | { kind: "folder"; path: string };

export interface ConvertProgress {
  done: number;
  total: number;
  current: string;
  fraction: number;
}

export interface ConvertDone {
  ids: number[];
  made: number;
  failed: { name: string; error: string }[];
  skipped: number;
  cancelled: boolean;
  bytesBefore: number;
  bytesAfter: number;
  dir: string | null;
  error: string | null;
}

/**
 * Resolves to the number of files the batch will convert; "busy" while another
 * one runs. The dialog passes the key of the library it was opened in.
 */
export const convertStart = (ids: number[], options: ConvertOptions, dest: ConvertDest, lib?: string) =>
  keyed.convert_start({ ids, options, dest }, lib);
/** The conversions folder, whether MOV to MP4 works here, and whether a run is under way. */
export const convertInfo = () => plain.convert_info();
export const convertCancel = () => plain.convert_cancel();

