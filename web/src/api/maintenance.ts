// Library maintenance: the library files, the image caches, smart-folder
// icons and the similar-photo scan.
import { callCommand, callCommandWithLib } from "./client";

export const libraryFiles = () => callCommand("library_files");
export const openLibraryFile = (path: string) => callCommand("open_library_file", { path });
export const emptyCache = () => callCommand("empty_cache");
export const smartFolderIcons = () => callCommand("smart_folder_icons");
/** null removes the folder's icon. */
export const setSmartFolderIcon = (id: number, icon: string | null) =>
  callCommand("set_smart_folder_icon", { id, icon });
/** `restrict` null: the whole library. Progress comes as "similar-progress". */
export const similarGroups = (restrict: number[] | null, similarity: number) =>
  callCommandWithLib("similar_groups", { restrict, similarity });
