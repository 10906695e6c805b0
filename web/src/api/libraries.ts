// Library and folder commands.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { OtherLibraryScope, QuickAccessKey } from "./generated/commands";

export interface CopyIntoLibraryOptions {
  copies?: boolean | null;
  itemIds?: number[] | null;
}

export const listLibraries = () => plain.list_libraries();
/** What the quick check after opening found wrong with the open library's file; null when nothing (yet). */
export const libraryDamage = () => plain.library_damage();
export const createLibrary = (name: string) => plain.create_library({ name });
export const switchLibrary = (path: string) => plain.switch_library({ path });
export const deleteLibrary = (path: string) => plain.delete_library({ path });
export const listFolders = () => plain.list_folders();
export const addFolder = (path: string) => keyed.add_folder({ path });
export const removeFolder = (folderId: number) => keyed.remove_folder({ folderId });
export const rescanFolder = (folderId: number) => keyed.rescan_folder({ folderId });
export const rescanAll = () => keyed.rescan_all();
export const dirTree = (folderId: number) => plain.dir_tree({ folderId });
export const listQuickAccess = () => plain.list_quick_access();
export const setQuickAccess = (kind: string, ids: number[], on: boolean) => keyed.set_quick_access({ kind, ids, on });
export const reorderQuickAccess = (entries: QuickAccessKey[]) => keyed.reorder_quick_access({ entries });
export const diskFree = (path: string) => plain.disk_free({ path });
export const importDropped = (paths: string[]) => keyed.import_dropped({ paths });
export const copyIntoLibrary = (dest: string, paths: string[], options: CopyIntoLibraryOptions = {}) =>
  keyed.copy_into_library({
    dest,
    paths,
    copies: options.copies ?? null,
    itemIds: options.itemIds ?? null,
  });
/** Copies a virtual folder, items or tag groups of the open library into the library at `target`. */
export const addToOtherLibrary = (target: string, scope: OtherLibraryScope) =>
  plain.add_to_other_library({ target, scope });
