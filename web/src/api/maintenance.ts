// Library maintenance: the library files, the image caches, smart-folder
// icons and the similar-photo scan.
import * as plain from "./generated/plain";

export const libraryFiles = () => plain.library_files();
export const openLibraryFile = (path: string) => plain.open_library_file({ path });
export const emptyCache = () => plain.empty_cache();
export const smartFolderIcons = () => plain.smart_folder_icons();
/** null removes the folder's icon. */
export const setSmartFolderIcon = (id: number, icon: string | null) => plain.set_smart_folder_icon({ id, icon });
/** `restrict` null: the whole library. Progress comes as "similar-progress". */
export const similarGroups = (restrict: number[] | null, similarity: number) =>
  plain.similar_groups({ restrict, similarity });
