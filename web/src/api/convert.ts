// Batch conversion of the selected items, and its events' payloads.
import type { EventPayload } from "./client";
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { ConvertOptions } from "./generated/commands";

/** Where the copies go: the application's conversions folder, beside each source, or a chosen folder. */
export type ConvertDest = { kind: "app" } | { kind: "beside" } | { kind: "folder"; path: string };

export type ConvertProgress = EventPayload<"convert-progress">;
export type ConvertDone = EventPayload<"convert-done">;

/**
 * Resolves to the number of files the batch will convert; "busy" while another
 * one runs. The dialog passes the key of the library it was opened in.
 */
export const convertStart = (ids: number[], options: ConvertOptions, dest: ConvertDest, lib?: string) =>
  keyed.convert_start({ ids, options, dest }, lib);
export const convertCancel = () => plain.convert_cancel();

