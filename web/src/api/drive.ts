// The cloud drive's records and the upload dialog's client. The upload and
// its summary check the library key: the dialog sends the key it was opened
// with.
import { bindKey, type Keyed } from "./bindKey";
import { onDriveAuthDone, onDriveDone, onDriveProgress } from "./events";
import * as plain from "./generated/plain";
import type { DriveAuthDone, DriveDone, DriveProgress, DriveStatus, DriveSummary, DriveUploadArgs, HistoryEntry } from "./generated/commands";

export type { DriveStatus, DriveSummary, HistoryEntry };
export type DriveMode = DriveUploadArgs["mode"];
export type DriveShare = DriveUploadArgs["share"];
export type DriveFinals = NonNullable<DriveUploadArgs["finals"]>;

export type { DriveAuthDone, DriveDone, DriveProgress };

const KEYED_CALLS = ["drive_summary", "drive_upload"] as const;

/** What the upload dialog sends, under the key of the library it was opened in. */
export type DriveClient = Pick<typeof plain, "drive_status" | "drive_folder_name" | "drive_cancel_upload"> &
  Pick<Keyed, (typeof KEYED_CALLS)[number]>;

export function keyedDriveClient(key: string): DriveClient {
  return {
    drive_status: plain.drive_status,
    drive_folder_name: plain.drive_folder_name,
    ...bindKey(key, KEYED_CALLS),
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
