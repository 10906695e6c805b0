// Cloud-drive commands.
import { callPlain, callWithLib } from "./client";

export const driveStatus = () => callPlain("drive_status");
export const driveFolderName = () => callPlain("drive_folder_name");
export const driveSignIn = () => callPlain("drive_sign_in");
export const driveCancelSignIn = () => callPlain("drive_cancel_sign_in");
export const driveSignOut = () => callPlain("drive_sign_out");
export const driveRevealConfigDir = () => callPlain("drive_reveal_config_dir");
export const driveSummary = (ids: number[], finals?: unknown) =>
  callWithLib("drive_summary", { ids, finals: finals ?? null });
export const driveUpload = (ids: number[], folderName: string, mode: unknown, share: unknown, finals?: unknown) =>
  callWithLib("drive_upload", { ids, folderName, mode, share, finals: finals ?? null });
export const driveCancelUpload = () => callPlain("drive_cancel_upload");
export const driveHistory = () => callPlain("drive_history");
