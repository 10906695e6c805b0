// Library and folder commands.
import { callWithLib } from "./client";

export interface CopyIntoLibraryOptions {
  copies?: unknown;
  itemIds?: number[] | null;
}

export const listLibraries = () => callWithLib("list_libraries");
export const createLibrary = (name: string) => callWithLib("create_library", { name });
export const switchLibrary = (path: string) => callWithLib("switch_library", { path });
export const deleteLibrary = (path: string) => callWithLib("delete_library", { path });
export const listFolders = () => callWithLib("list_folders");
export const addFolder = (path: string) => callWithLib("add_folder", { path });
export const removeFolder = (folderId: number) => callWithLib("remove_folder", { folderId });
export const rescanFolder = (folderId: number) => callWithLib("rescan_folder", { folderId });
export const rescanAll = () => callWithLib("rescan_all");
export const dirTree = (folderId: number) => callWithLib("dir_tree", { folderId });
export const listQuickAccess = () => callWithLib("list_quick_access");
export const setQuickAccess = (kind: string, ids: unknown[], on: boolean) =>
  callWithLib("set_quick_access", { kind, ids, on });
export const reorderQuickAccess = (entries: unknown[]) => callWithLib("reorder_quick_access", { entries });
export const mergeLibraryPreview = (path: string) => callWithLib("merge_library_preview", { path });
export const mergeLibrary = (path: string) => callWithLib("merge_library", { path });
export const unhashedCount = () => callWithLib<number>("unhashed_count");
export const classifyDrop = (paths: string[]) => callWithLib("classify_drop", { paths });
export const diskFree = (path: string) => callWithLib("disk_free", { path });
export const importDropped = (paths: string[]) => callWithLib("import_dropped", { paths });
export const copyIntoLibrary = (dest: unknown, paths: string[], options: CopyIntoLibraryOptions = {}) =>
  callWithLib("copy_into_library", {
    dest,
    paths,
    copies: options.copies ?? null,
    itemIds: options.itemIds ?? null,
  });
