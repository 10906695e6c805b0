// Password locks of virtual folders. They act on the library open when they
// run, so they carry no library key. A refusal is one of "wrong", "empty",
// "tooLong", "alreadyOn", "notOn", "io" or a general error text.
import * as plain from "./generated/plain";

export const listFolderLocks = () => plain.vfolder_locks();
/** A new lock when `old` is left out; otherwise `old` is the current password. */
export const setFolderLock = (id: number, password: string, hint: string, old?: string | null) =>
  plain.vfolder_lock_set({ id, password, hint, old: old ?? null });
export const removeFolderLock = (id: number, password: string) => plain.vfolder_lock_remove({ id, password });
export const unlockFolder = (id: number, password: string) => plain.vfolder_unlock({ id, password });
export const lockFolderNow = (id: number) => plain.vfolder_lock_now({ id });
