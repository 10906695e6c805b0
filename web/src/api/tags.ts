// Tag, tag group, virtual folder and smart folder commands.
import { callWithLib } from "./client";

export const addTags = (ids: number[], tags: string[]) => callWithLib("add_tags", { ids, tags });
export const removeTags = (ids: number[], tags: string[]) => callWithLib("remove_tags", { ids, tags });
export const renameTag = (from: string, to: string) => callWithLib("rename_tag", { from, to });
export const deleteTag = (name: string) => callWithLib("delete_tag", { name });
export const mergeTags = (sources: string[], target: string) => callWithLib("merge_tags", { sources, target });
export const renameTagsBulk = (renames: unknown) => callWithLib("rename_tags_bulk", { renames });
export const listTagInfos = () => callWithLib("list_tag_infos");
export const setTagStarred = (names: string[], starred: boolean) => callWithLib("set_tag_starred", { names, starred });
export const listTagGroups = () => callWithLib("list_tag_groups");
export const createTagGroup = (name: string, color: unknown) => callWithLib("create_tag_group", { name, color });
export const renameTagGroup = (id: number, name: string) => callWithLib("rename_tag_group", { id, name });
export const setTagGroupColor = (id: number, color: unknown) => callWithLib("set_tag_group_color", { id, color });
export const deleteTagGroup = (id: number) => callWithLib("delete_tag_group", { id });
export const addTagsToGroup = (id: number, names: string[]) => callWithLib("add_tags_to_group", { id, names });
export const removeTagsFromGroup = (id: number, names: string[]) =>
  callWithLib("remove_tags_from_group", { id, names });
export const listVFolders = () => callWithLib("list_vfolders");
export const createVFolder = (parentId: number | null, name: string) =>
  callWithLib("create_vfolder", { parentId, name });
export const renameVFolder = (id: number, name: string) => callWithLib("rename_vfolder", { id, name });
export const moveVFolder = (id: number, parentId: number | null, index: number) =>
  callWithLib("move_vfolder", { id, parentId, index });
export const deleteVFolder = (id: number) => callWithLib("delete_vfolder", { id });
export const sortVFolders = (parentId: number | null, recursive: boolean, asc: boolean) =>
  callWithLib("sort_vfolders", { parentId, recursive, asc });
export const duplicateVFolder = (id: number) => callWithLib("duplicate_vfolder", { id });
export const addToVFolder = (id: number, ids: number[]) => callWithLib("add_to_vfolder", { id, ids });
export const removeFromVFolder = (id: number, ids: number[]) => callWithLib("remove_from_vfolder", { id, ids });
export const setVFolderProps = (id: number, props: unknown) => callWithLib("set_vfolder_props", { id, props });
export const listSmartFolders = () => callWithLib("list_smart_folders");
export const createSmartFolder = (parentId: number | null, name: string, isGroup: boolean, rules: unknown) =>
  callWithLib("create_smart_folder", { parentId, name, isGroup, rules });
export const updateSmartFolder = (id: number, name: string, rules: unknown) =>
  callWithLib("update_smart_folder", { id, name, rules });
export const countSmartRules = (rules: unknown) => callWithLib<number>("count_smart_rules", { rules });
export const moveSmartFolder = (id: number, parentId: number | null, index: number) =>
  callWithLib("move_smart_folder", { id, parentId, index });
export const deleteSmartFolder = (id: number) => callWithLib("delete_smart_folder", { id });
