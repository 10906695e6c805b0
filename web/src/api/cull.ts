// Culling commands: the model pack, runs, results and per-folder settings.
// Every one of them checks the library key. A dialog keeps the key it was
// opened with (`keyedCullClient`); the filter's verdict index follows the
// library that is open now (`currentCullClient`).
//
// UNTYPED: the cull commands are not in ./generated/commands yet; their
// records are declared here and each call goes through callPlain /
// callWithLib. When they are generated, switch the marked calls to
// callCommandWithKey / callCommandWithLib and drop these declarations.
import { callPlain, callWithLib, type Args } from "./client";
import { onCullPackProgress, onCullProgress } from "./events";

export type CullSensitivity = "strict" | "balanced" | "lenient";
export type CullVerdict = "keep" | "maybe" | "reject";
export type CullReason =
  | "blurry"
  | "motionBlur"
  | "subjectOutOfFocus"
  | "eyesClosed"
  | "underexposed"
  | "overexposed"
  | "tilted"
  | "duplicate"
  | "exactDuplicate"
  | "lowAesthetic";

export interface CullSettings {
  sensitivity: CullSensitivity;
  detectBlur: boolean;
  detectMotionBlur: boolean;
  detectSubjectFocus: boolean;
  artisticBlur: boolean;
  detectEyesClosed: boolean;
  detectUnderexposed: boolean;
  detectOverexposed: boolean;
  groupSimilar: boolean;
  keepPerGroup: number;
  keepRatio: number | null;
  detectTilt: boolean;
  detectExactDuplicates: boolean;
  groupWindowS: number;
  similarityThreshold: number;
  sceneGapS: number;
}

export interface CullPackStatus {
  pack: string;
  supported: boolean;
  ready: boolean;
  missing: string[];
  downloadBytes: number;
  diskBytes: number;
  installedBytes: number;
}

export interface CullPhoto {
  itemId: number;
  companionIds: number[];
  score: number | null;
  verdict: CullVerdict;
  reasons: CullReason[];
  groupId: number | null;
  groupRank: number;
  breakdown?: Record<string, unknown>;
}

export interface CullGroup {
  id: number;
  kind: "burst" | "similar" | "exact";
  itemIds: number[];
}

export interface CullResults {
  settings: CullSettings;
  photos: CullPhoto[];
  groups: CullGroup[];
  notMeasured: number;
}

export interface CullRunSummary {
  photos: number;
  measured: number;
  upToDate: number;
  failed: number;
  cancelled: boolean;
  seconds: number;
}

/** Photos done of the run's total. */
export interface CullProgress {
  done: number;
  total: number;
}

/** Compressed bytes downloaded of the whole install; `file` is the one in work. */
export interface CullPackProgress {
  file: string;
  done: number;
  total: number;
}

/** Where a run or a result set looks: a source folder and a path inside it ("" for all of it). */
export interface CullScope {
  folderId: number;
  subDir: string;
  recursive: boolean;
}

export interface CullClient {
  packStatus: () => Promise<CullPackStatus>;
  packInstall: () => Promise<CullPackStatus>;
  packCancel: () => Promise<null>;
  /** Answers the bytes freed. */
  packRemove: () => Promise<number>;
  start: (scope: CullScope) => Promise<CullRunSummary>;
  cancel: () => Promise<null>;
  /** With `settings` null the folder's stored settings apply. */
  results: (scope: CullScope, settings: CullSettings | null) => Promise<CullResults>;
  getSettings: (folderId: number) => Promise<CullSettings>;
  setSettings: (folderId: number, settings: CullSettings) => Promise<null>;
  onProgress: (fn: (p: CullProgress) => void) => Promise<() => void>;
  onPackProgress: (fn: (p: CullPackProgress) => void) => Promise<() => void>;
}

type Send = <T>(command: string, args?: Args) => Promise<T>;

function cullCommands(send: Send): CullClient {
  return {
    packStatus: () => send("cull_pack_status"),
    packInstall: () => send("cull_pack_install"),
    packCancel: () => send("cull_pack_cancel"),
    packRemove: async () => Number(await send("cull_pack_remove")),
    start: (s) => send("cull_start", { folderId: s.folderId, subDir: s.subDir, recursive: s.recursive, threads: null }),
    cancel: () => send("cull_cancel"),
    results: (s, settings) => send("cull_results", { folderId: s.folderId, subDir: s.subDir, recursive: s.recursive, settings }),
    getSettings: (folderId) => send("cull_get_settings", { folderId }),
    setSettings: (folderId, settings) => send("cull_set_settings", { folderId, settings: { ...settings } }),
    onProgress: onCullProgress,
    onPackProgress: onCullPackProgress,
  };
}

/** The commands under the key of the library a dialog was opened in. */
export function keyedCullClient(key: string): CullClient {
  // UNTYPED: callCommandWithKey(key, ...) once generated.
  return cullCommands(<T>(command: string, args: Args = {}) => callPlain<T>(command, { ...args, lib: key }));
}

/** The commands under the key of the library open at the time of each call. */
export function currentCullClient(): CullClient {
  // UNTYPED: callCommandWithLib(...) once generated.
  return cullCommands(<T>(command: string, args: Args = {}) => callWithLib<T>(command, args));
}
