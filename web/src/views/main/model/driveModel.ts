// The rules of the Drive upload dialog, its strip and its result, kept apart
// from the views so each can be checked on its own.
import type { DriveDone, DriveMode, DriveProgress, DriveStatus, DriveSummary } from "../../../api/drive";
import { formatSize } from "./format";
import { formatCount } from "./location";
import { errorText } from "./toasts";

/** What the dialog uploads and the Drive folder it proposes. */
export interface DriveRequest {
  ids: number[];
  name: string;
  /** The final album the ids are the finished files of. */
  finalsAlbum?: number | null;
}

type T = (key: string, vars?: Record<string, string | number>) => string;

export const DEFAULT_EDGE = 2048;
export const DEFAULT_QUALITY = 85;
export const EDGE_MIN = 256;
export const EDGE_MAX = 10000;
export const NAME_MAX = 200;
/** The root folder's name while the back end names none. */
export const ROOT_FALLBACK = "Marlun";

// Unicode White_Space, as the back end trims and refuses it.
const WS = "\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
/** Trimmed of Unicode white space, as the back end trims a folder name. */
export const trimWs = (s: string) => s.replace(new RegExp(`^[${WS}]+|[${WS}]+$`, "gu"), "");
const hasControl = (s: string) =>
  [...s].some((c) => {
    const n = c.codePointAt(0) ?? 0;
    return n < 0x20 || (n >= 0x7f && n <= 0x9f);
  });
const hasWsOrControl = (s: string) => new RegExp(`[${WS}]`, "u").test(s) || hasControl(s);

function validEmail(t: string): boolean {
  const at = t.indexOf("@");
  if (at <= 0 || t.indexOf("@", at + 1) >= 0) return false;
  if (new TextEncoder().encode(t).length > 254) return false;
  const domain = t.slice(at + 1);
  return domain.includes(".") && !domain.startsWith(".") && !t.endsWith(".") && !hasWsOrControl(t);
}

/** "drive-no-emails", "drive-bad-email:<the first bad address, trimmed>" or null. */
export function driveEmailsProblem(emails: readonly string[]): string | null {
  const kept = emails.map(trimWs).filter((e) => e !== "");
  if (kept.length === 0) return "drive-no-emails";
  const bad = kept.find((e) => !validEmail(e));
  return bad !== undefined ? `drive-bad-email:${bad}` : null;
}

/** The typed addresses: split at white space, commas and semicolons, blanks dropped, repeats (any case) dropped. */
export function splitEmails(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const piece of text.split(/[\s,;]+/u)) {
    const e = piece.trim();
    if (e === "") continue;
    const folded = e.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    out.push(e);
  }
  return out;
}

export type ShareKind = "anyone_with_link" | "emails";

/** What the form itself lacks, in the order the user meets it; null when it can be sent. */
export function formProblem(name: string, share: ShareKind, emailsText: string, t: T): string | null {
  if (trimWs(name) === "") return t("drive.err.emptyName");
  if (share !== "emails") return null;
  const code = driveEmailsProblem(splitEmails(emailsText));
  return code === null ? null : driveErrorMessage(code, t);
}

/** The line under the form: the back end's last error, else a form problem once the user has typed. */
export function errorLine(backendError: string | null, problem: string | null, name: string, share: ShareKind, emailsText: string): string | null {
  if (backendError !== null) return backendError;
  if (problem === null) return null;
  return trimWs(name) === "" || (share === "emails" && emailsText !== "") ? problem : null;
}

const number = (text: string) => (text.trim() === "" ? NaN : Number(text));

export function edgeValid(text: string): boolean {
  const v = Math.round(number(text));
  return Number.isFinite(v) && v >= EDGE_MIN && v <= EDGE_MAX;
}

export function qualityValid(text: string): boolean {
  const v = number(text);
  return Number.isFinite(v) && v >= 1 && v <= 100;
}

export function modeOf(jpeg: boolean, edge: string, quality: string): DriveMode {
  return jpeg ? { kind: "jpeg", maxEdge: Math.round(number(edge)), quality: Math.round(number(quality)) } : { kind: "original" };
}

export interface UploadGate {
  status: DriveStatus | null;
  summary: DriveSummary | null;
  problem: string | null;
  jpeg: boolean;
  edge: string;
  quality: string;
  pending: boolean;
}

export function canUpload(g: UploadGate): boolean {
  if (!g.status?.email || g.status.uploading || g.pending) return false;
  if (!g.summary || g.summary.count <= 0 || g.problem !== null) return false;
  return !g.jpeg || (edgeValid(g.edge) && qualityValid(g.quality));
}

const EXACT: Record<string, string> = {
  "drive-busy": "drive.err.busy",
  "drive-auth-busy": "drive.err.authBusy",
  "drive-not-signed-in": "drive.needSignIn",
  "drive-session-ended": "drive.err.sessionEnded",
  "drive-empty-name": "drive.err.emptyName",
  "drive-bad-name": "drive.err.badName",
  "drive-no-photos": "drive.noPhotos",
  "drive-no-emails": "drive.noEmails",
};

/** The user's words for a drive error; a text the back end did not code is shown as it came. */
export function driveErrorMessage(err: unknown, t: T): string {
  const text = errorText(err);
  const key = EXACT[text];
  if (key) return t(key);
  if (text === "drive-bad-subfolder") return t("drive.err.badSubfolder", { dir: "" }).replace(/ {2,}/g, " ");
  const after = (prefix: string) => (text.startsWith(prefix) ? text.slice(prefix.length) : null);
  const dir = after("drive-bad-subfolder:");
  if (dir !== null) return t("drive.err.badSubfolder", { dir });
  const detail = after("drive-bad-input:");
  if (detail !== null) {
    console.warn("drive upload refused:", detail);
    return t("drive.err.badInput");
  }
  const email = after("drive-bad-email:");
  if (email !== null) return t("drive.badEmail", { email });
  return text;
}

export function summaryLine(s: DriveSummary | null, jpeg: boolean, t: T): string {
  if (!s) return "…";
  const vars = { n: formatCount(s.count), size: formatSize(s.bytes) };
  return t(jpeg ? "drive.summaryJpeg" : "drive.summary", vars);
}

/** The strip's text and bar (null: the moving bar). `count`: the summary's count given at the start. */
export function stripView(p: DriveProgress | null, count: number, t: T): { text: string; fraction: number | null } {
  if (!p || (p.bytesSent <= 0 && p.done + p.failed <= 0)) return { text: t("drive.starting"), fraction: null };
  const total = formatCount(p.total > 0 ? p.total : count);
  if (p.phase === "prepare")
    return { text: t("drive.preparing", { done: formatCount(p.done), total }), fraction: p.total > 0 ? p.done / p.total : null };
  return {
    text: t("drive.progress", {
      done: formatCount(p.done + p.failed),
      total,
      sent: formatSize(p.bytesSent),
      size: formatSize(p.bytesTotal),
      speed: formatSize(p.speed),
    }),
    fraction: p.bytesTotal > 0 ? p.bytesSent / p.bytesTotal : null,
  };
}

export interface ResultView {
  title: string;
  line: string;
  /** A finals delivery the proofing service did not record: the client does not have the link yet. */
  unsent: string | null;
  /** Shown, copied and opened only when something was uploaded. */
  link: string | null;
  failed: { name: string; error: string }[];
  failedCount: number;
  more: number;
  shareFailed: { email: string; error: string }[];
}

export function resultView(r: DriveDone, t: T): ResultView {
  const error = r.error ?? null;
  const title = t(error ? "drive.errorTitle" : r.cancelled ? "drive.cancelledTitle" : "drive.doneTitle");
  const line = error
    ? driveErrorMessage(error, t)
    : t("drive.doneLine", { n: formatCount(r.uploaded), total: formatCount(r.total), name: r.name });
  return {
    title,
    line,
    unsent: !error && r.deliveryUnsent === true ? t("drive.deliveryUnsent") : null,
    link: r.link && r.uploaded > 0 ? r.link : null,
    failed: r.failed,
    failedCount: r.failed.length + r.failedMore,
    more: r.failedMore,
    shareFailed: r.shareFailed,
  };
}

/** The notice after a copy: the success text, or the text itself to copy by hand. */
export function copyNotice(copied: boolean, text: string, t: T): string {
  return copied ? t("drive.linkCopied") : text;
}
