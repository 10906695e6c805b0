// Rules of culling that need no page: the error messages of the back end's
// codes, pack sizes, verdict counts and the texts built from them, the cull
// targets of a scope, the verdict index and the AI facet's counts.
import type { CullClient, CullPackProgress, CullResults, CullRunSummary, CullSettings } from "../../../api/cull";
import type { FolderRow, ItemQuery, Scope } from "../../../api/generated/commands";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import { AI_KEYS, applyAiFilter, emptyFilterState, type VerdictEntry, type VerdictIndex } from "../model/filterModel";

type T = (key: string, params?: Record<string, string | number>) => string;

export interface CullTargetRef {
  folderId: number;
  subDir: string;
  name: string;
}

export interface DownloadJob {
  running: boolean;
  progress: CullPackProgress | null;
  /** The failure of the last download; none after a cancel. */
  error: { err: unknown } | null;
  /** Raised at the end of each download and after a removal. */
  rev: number;
}

const ERROR_KEYS: Readonly<Record<string, string>> = {
  "cull-pack-missing": "ai.err.missing",
  "cull-pack-damaged": "ai.err.damaged",
  "cull-pack-offline": "ai.err.offline",
  "cull-pack-not-on-server": "ai.err.notOnServer",
  "cull-pack-failed": "ai.err.pack",
  "cull-pack-busy": "ai.err.packBusy",
  "cull-helper-failed": "ai.err.helper",
  "cull-unsupported": "ai.pack.unsupported",
  "cull-busy": "ai.busy",
};

/**
 * The code of a rejection: its text, or the part before ": " when the text
 * carries a detail after its code ("cull-helper-failed: stopped unexpectedly").
 */
export function cullErrorCode(err: unknown): string {
  const text = errorText(err).trim();
  const m = /^([a-z][a-z0-9-]*)(?::\s|$)/.exec(text);
  return m ? m[1] : text;
}

// The back end's own refusal of a call made under the key of a library that
// is no longer open: it says what happened, the generic text would not.
const LIBRARY_SWITCHED = "Kho ảnh vừa đổi, thao tác bị huỷ";

// Codes whose reason the back end writes only to its log.
const LOGGED = new Set(["cull-pack-failed", "cull-helper-failed"]);

/** The reason the back end gave after one of those codes, or none. */
export function cullErrorReason(err: unknown): string | null {
  const code = cullErrorCode(err);
  if (!LOGGED.has(code)) return null;
  const text = errorText(err).trim();
  const reason = text.startsWith(`${code}:`) ? text.slice(code.length + 1).trim() : "";
  return reason === "" ? null : reason;
}

/** Whether the message of a rejection should point to the log for its reason: it came without one. */
export const reasonInLog = (err: unknown): boolean => LOGGED.has(cullErrorCode(err)) && cullErrorReason(err) === null;

// A model list or model runtime that cannot be read came with the program,
// and so does the helper: only installing the program again brings them back.
const PROGRAM_PART = /manifest|onnx runtime|protocol/i;

// A model list that names no file's digest is the list of a copy of the
// program built without a model pack to fetch: nothing the user does here
// installs one.
const NO_PACK_TO_FETCH = /^manifest entry .+ incomplete\b/;

/** Whether a failure means that no model pack can be installed on this computer at all. */
export function noPackToInstall(err: unknown): boolean {
  return cullErrorCode(err) === "cull-pack-failed" && NO_PACK_TO_FETCH.test(cullErrorReason(err) ?? "");
}

/** What the user can do about a failure whose reason the back end gave, as a text key. */
export function cullFixKey(err: unknown): string | null {
  const reason = cullErrorReason(err);
  if (reason === null) return null;
  if (PROGRAM_PART.test(reason)) return "errs.cullFixInstall";
  return cullErrorCode(err) === "cull-helper-failed" ? "errs.cullFixHelper" : "errs.cullFixFiles";
}

/** The message of a rejection's code; any code not in the table gives the generic one. */
export function cullErrorMessage(err: unknown, t: T): string {
  const key = ERROR_KEYS[cullErrorCode(err)];
  if (key) return t(key);
  return errorText(err).trim() === LIBRARY_SWITCHED ? LIBRARY_SWITCHED : t("ai.err.other");
}

const DECIMAL_UNITS = ["B", "KB", "MB", "GB", "TB"];

/** Model-pack sizes: units of 1000 with one decimal. */
export function formatPackBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  let v = n;
  let u = 0;
  while (v >= 1000 && u < DECIMAL_UNITS.length - 1) {
    v /= 1000;
    u++;
  }
  return u === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${DECIMAL_UNITS[u]}`;
}

export interface VerdictCounts {
  keep: number;
  maybe: number;
  reject: number;
}

export function countVerdicts(r: Pick<CullResults, "photos">): VerdictCounts {
  const c: VerdictCounts = { keep: 0, maybe: 0, reject: 0 };
  for (const p of r.photos) if (p.verdict in c) c[p.verdict]++;
  return c;
}

const countParams = (c: VerdictCounts) => ({ keep: formatCount(c.keep), maybe: formatCount(c.maybe), reject: formatCount(c.reject) });

/** The dialog's preview line: photos with a verdict of those plus the unmeasured ones. */
export function previewText(r: CullResults, t: T): string {
  if (r.photos.length === 0) return t("ai.noneYet");
  return t("ai.summary", {
    done: formatCount(r.photos.length),
    total: formatCount(r.photos.length + r.notMeasured),
    ...countParams(countVerdicts(r)),
  });
}

/** The notice at the end of a run. */
export function runNoticeText(s: CullRunSummary, r: CullResults, t: T): string {
  if (s.cancelled) return t("ai.cancelled", { n: formatCount(s.measured) });
  const text = t("ai.done", { n: formatCount(r.photos.length), ...countParams(countVerdicts(r)) });
  return s.failed > 0 ? `${text} · ${t("ai.failedN", { n: formatCount(s.failed) })}` : text;
}

/** The bytes of the download strip: the event's total, else the status's download size. */
export function downloadText(done: number, total: number | null, statusBytes: number, t: T): string {
  return t("ai.pack.downloading", { done: formatPackBytes(done), total: formatPackBytes(total ?? statusBytes) });
}

/** The switches the dialog shows, in their order, with their label keys. */
export const CRITERIA: readonly [keyof CullSettings, string][] = [
  ["detectBlur", "ai.c.blur"],
  ["detectMotionBlur", "ai.c.motion"],
  ["detectSubjectFocus", "ai.c.subject"],
  ["detectEyesClosed", "ai.c.eyes"],
  ["detectUnderexposed", "ai.c.under"],
  ["detectOverexposed", "ai.c.over"],
  ["detectTilt", "ai.c.tilt"],
  ["groupSimilar", "ai.c.similar"],
  ["detectExactDuplicates", "ai.c.exact"],
  ["artisticBlur", "ai.c.artistic"],
];

export const LEVELS: readonly [CullSettings["sensitivity"], string, string][] = [
  ["lenient", "ai.lenient", "ai.lenientHint"],
  ["balanced", "ai.balanced", "ai.balancedHint"],
  ["strict", "ai.strict", "ai.strictHint"],
];

// The AI facet.

export interface CullTarget {
  folderId: number;
  subDir: string;
}

/** A source folder scope gives its one folder and sub-path; every other scope all source folders. */
export function cullTargets(scope: Scope | null, folders: readonly Pick<FolderRow, "id">[]): CullTarget[] {
  if (scope && scope.type === "folder") return [{ folderId: scope.folderId, subDir: scope.subPath ?? "" }];
  return folders.map((f) => ({ folderId: f.id, subDir: "" }));
}

/** The key of a set of targets together with the run revision; one index is kept per key. */
export const verdictIndexKey = (targets: readonly CullTarget[], revision: number) =>
  JSON.stringify([revision, targets.map((x) => [x.folderId, x.subDir])]);

/**
 * Each photo's verdict and reasons under its id and its companions' ids. The
 * targets are asked one after the other; a later one overwrites an earlier
 * entry for the same id.
 */
export async function loadVerdictIndex(client: Pick<CullClient, "results">, targets: readonly CullTarget[]): Promise<VerdictIndex> {
  const index = new Map<number, VerdictEntry>();
  for (const x of targets) {
    const r = await client.results({ folderId: x.folderId, subDir: x.subDir, recursive: true }, null);
    for (const p of r.photos) {
      const e: VerdictEntry = { verdict: p.verdict, reasons: p.reasons };
      index.set(p.itemId, e);
      for (const c of p.companionIds) index.set(c, e);
    }
  }
  return index;
}

export interface AiCount {
  key: string;
  count: number;
}

/**
 * One count per AI key, each with that key alone as the AI condition and the
 * other facets as they are; all asked at once, zero counts left out.
 */
export async function aiCounts(
  query: ItemQuery,
  index: VerdictIndex,
  count: (q: ItemQuery) => Promise<number>,
): Promise<AiCount[]> {
  const base = { ...query.filter, onlyIds: null, notIds: [] };
  const counts = await Promise.all(
    AI_KEYS.map((key) => {
      const filter = applyAiFilter(base, { ...emptyFilterState(), aiInc: [key] }, index);
      return count({ ...query, filter });
    }),
  );
  return AI_KEYS.map((key, i) => ({ key, count: Number(counts[i]) })).filter((c) => c.count > 0);
}
