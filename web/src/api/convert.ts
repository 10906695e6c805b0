// Batch conversion of the selected items: where the copies go, and its
// events' payloads.
import type { EventPayload } from "./client";

/** Where the copies go: the application's conversions folder, beside each source, or a chosen folder. */
export type ConvertDest = { kind: "app" } | { kind: "beside" } | { kind: "folder"; path: string };

export type ConvertProgress = EventPayload<"convert-progress">;
export type ConvertDone = EventPayload<"convert-done">;
