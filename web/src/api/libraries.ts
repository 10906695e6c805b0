// Library and folder commands.
import { callCommandWithLib } from "./client";
import type { OtherLibraryScope, QuickAccessKey } from "./generated/commands";

export interface CopyIntoLibraryOptions {
  copies?: boolean | null;
  itemIds?: number[] | null;
}

export const listLibraries = () => callCommandWithLib("list_libraries");
export const createLibrary = (name: string) => callCommandWithLib("create_library", { name });
export const switchLibrary = (path: string) => callCommandWithLib("switch_library", { path });
export const deleteLibrary = (path: string) => callCommandWithLib("delete_library", { path });
export const listFolders = () => callCommandWithLib("list_folders");
export const addFolder = (path: string) => callCommandWithLib("add_folder", { path });
export const removeFolder = (folderId: number) => callCommandWithLib("remove_folder", { folderId });
export const rescanFolder = (folderId: number) => callCommandWithLib("rescan_folder", { folderId });
export const rescanAll = () => callCommandWithLib("rescan_all");
export const dirTree = (folderId: number) => callCommandWithLib("dir_tree", { folderId });
export const listQuickAccess = () => callCommandWithLib("list_quick_access");
export const setQuickAccess = (kind: string, ids: number[], on: boolean) =>
  callCommandWithLib("set_quick_access", { kind, ids, on });
export const reorderQuickAccess = (entries: QuickAccessKey[]) => callCommandWithLib("reorder_quick_access", { entries });
export const mergeLibraryPreview = (path: string) => callCommandWithLib("merge_library_preview", { path });
export const mergeLibrary = (path: string) => callCommandWithLib("merge_library", { path });
export const unhashedCount = () => callCommandWithLib("unhashed_count");
export const classifyDrop = (paths: string[]) => callCommandWithLib("classify_drop", { paths });
export const diskFree = (path: string) => callCommandWithLib("disk_free", { path });
export const importDropped = (paths: string[]) => callCommandWithLib("import_dropped", { paths });
export const copyIntoLibrary = (dest: string, paths: string[], options: CopyIntoLibraryOptions = {}) =>
  callCommandWithLib("copy_into_library", {
    dest,
    paths,
    copies: options.copies ?? null,
    itemIds: options.itemIds ?? null,
  });
/** Copies a virtual folder, items or tag groups of the open library into the library at `target`. */
export const addToOtherLibrary = (target: string, scope: OtherLibraryScope) =>
  callCommandWithLib("add_to_other_library", { target, scope });
