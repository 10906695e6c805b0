// Culling commands: the model pack, runs, results and per-folder settings.
// A run and a change of settings check the library key: a dialog keeps the
// key it was opened with (`keyedCullClient`); the filter's verdict index
// follows the library that is open now (`currentCullClient`). The pack is the
// application's and the reads take the library open when they run.
import { bindKey, type Keyed } from "./bindKey";
import { subscribe } from "./client";
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type {
  CullGroup,
  CullPackProgress,
  CullPackState,
  CullPhoto as CullPhotoRecord,
  CullProgress,
  CullResults as CullResultsRecord,
  CullRunSummary,
  CullSettings,
} from "./generated/commands";

export type { CullGroup, CullPackState, CullRunSummary, CullSettings };
export type CullSensitivity = CullSettings["sensitivity"];
export type CullVerdict = CullPhotoRecord["verdict"];
export type CullReason = CullPhotoRecord["reasons"][number];

/** A score that is not finite arrives as null. */
export type CullPhoto = Omit<CullPhotoRecord, "score"> & { score: number | null };

export interface CullResults extends Omit<CullResultsRecord, "photos"> {
  photos: CullPhoto[];
}

// A run's photos done of its total; the pack's compressed bytes downloaded of the
// whole install, `file` the one in work.
export type { CullPackProgress, CullProgress };

/** Where a run or a result set looks: a source folder and a path inside it ("" for all of it). */
export interface CullScope {
  folderId: number;
  subDir: string;
  recursive: boolean;
}

export type CullClient = Pick<
  typeof plain,
  "cull_pack_status" | "cull_pack_install" | "cull_pack_cancel" | "cull_pack_remove" | "cull_cancel" | "cull_get_settings"
> &
  Pick<Keyed, "cull_set_settings"> & {
    start: (scope: CullScope) => Promise<CullRunSummary>;
    /** With `settings` null the folder's stored settings apply. */
    results: (scope: CullScope, settings: CullSettings | null) => Promise<CullResults>;
    onProgress: (fn: (p: CullProgress) => void) => Promise<() => void>;
    onPackProgress: (fn: (p: CullPackProgress) => void) => Promise<() => void>;
  };

// `key`: the key of the library the caller was opened in; none for the open one.
function cullCommands(key?: string): CullClient {
  return {
    cull_pack_status: plain.cull_pack_status,
    cull_pack_install: plain.cull_pack_install,
    cull_pack_cancel: plain.cull_pack_cancel,
    cull_pack_remove: plain.cull_pack_remove,
    start: (s) => keyed.cull_start({ folderId: s.folderId, subDir: s.subDir, recursive: s.recursive, threads: null }, key),
    cull_cancel: plain.cull_cancel,
    results: (s, settings) =>
      plain.cull_results({ folderId: s.folderId, subDir: s.subDir, recursive: s.recursive, settings }),
    cull_get_settings: plain.cull_get_settings,
    ...bindKey(key, ["cull_set_settings"]),
    onProgress: (fn) => subscribe("cull-progress", fn),
    onPackProgress: (fn) => subscribe("cull-pack-progress", fn),
  };
}

/** The commands under the key of the library a dialog was opened in. */
export function keyedCullClient(key: string): CullClient {
  return cullCommands(key);
}

/** The commands under the key of the library open at the time of each call. */
export function currentCullClient(): CullClient {
  return cullCommands();
}
