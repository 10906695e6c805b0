// Cloud-drive commands: sign-in through the browser, the status, the upload
// dialog's summary and folder name, the upload and its cancel, the history
// of links. The upload and its summary check the library key: the dialog
// passes the key it was opened with.
import { onDriveAuthDone, onDriveDone, onDriveProgress } from "./events";
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { DriveAuthDone, DriveDone, DriveProgress, DriveStatus, DriveSummary, DriveUploadArgs, HistoryEntry } from "./generated/commands";

export type { DriveStatus, DriveSummary, HistoryEntry };
export type DriveMode = DriveUploadArgs["mode"];
export type DriveShare = DriveUploadArgs["share"];
export type DriveFinals = NonNullable<DriveUploadArgs["finals"]>;

export type { DriveAuthDone, DriveDone, DriveProgress };

export const driveSummary = (ids: number[], finals?: DriveFinals | null, lib?: string) =>
  keyed.drive_summary({ ids, finals: finals ?? null }, lib);
/** Resolves once the upload runs; progress and the outcome come as events. */
export const driveUpload = (
  ids: number[],
  folderName: string,
  mode: DriveMode,
  share: DriveShare,
  finals?: DriveFinals | null,
  lib?: string,
) => keyed.drive_upload({ ids, folderName, mode, share, finals: finals ?? null }, lib);

/** What the upload dialog sends, under the key of the library it was opened in. */
export type DriveClient = Pick<typeof plain, "drive_status" | "drive_folder_name" | "drive_cancel_upload"> &
  Pick<typeof keyed, "drive_summary" | "drive_upload">;

export function keyedDriveClient(key: string): DriveClient {
  return {
    drive_status: plain.drive_status,
    drive_folder_name: plain.drive_folder_name,
    drive_summary: (args, lib = key) => keyed.drive_summary(args, lib),
    drive_upload: (args, lib = key) => keyed.drive_upload(args, lib),
    drive_cancel_upload: plain.drive_cancel_upload,
  };
}

/** The three drive events; each subscription resolves to its end. */
export interface DriveEvents {
  onAuthDone: (fn: (p: DriveAuthDone) => void) => Promise<() => void>;
  onProgress: (fn: (p: DriveProgress) => void) => Promise<() => void>;
  onDone: (fn: (p: DriveDone) => void) => Promise<() => void>;
}

export const driveEvents: DriveEvents = { onAuthDone: onDriveAuthDone, onProgress: onDriveProgress, onDone: onDriveDone };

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

/**
 * The code `drive_upload` would refuse the request with ("drive-empty-name",
 * "drive-bad-name", "drive-no-photos", "drive-no-emails",
 * "drive-bad-email:<address>"), or null: the dialog can say so before sending.
 */
export function driveUploadProblem(folderName: string, count: number, share: DriveShare): string | null {
  const name = trimWs(folderName);
  if (name === "") return "drive-empty-name";
  if ([...name].length > 200 || hasControl(name)) return "drive-bad-name";
  if (count === 0) return "drive-no-photos";
  if (share.kind === "emails") return driveEmailsProblem(share.emails);
  return null;
}

/** "drive-no-emails", "drive-bad-email:<the first bad address, trimmed>" or null. */
export function driveEmailsProblem(emails: readonly string[]): string | null {
  const kept = emails.map(trimWs).filter((e) => e !== "");
  if (kept.length === 0) return "drive-no-emails";
  const bad = kept.find((e) => !validEmail(e));
  return bad !== undefined ? `drive-bad-email:${bad}` : null;
}
