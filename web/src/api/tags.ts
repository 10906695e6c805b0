// Tag, tag group, virtual folder and smart folder commands.
import { callCommandWithLib } from "./client";
import type { CommandArgs } from "./client";

type VFolderProps = CommandArgs<"set_vfolder_props">["props"];
type SmartRules = CommandArgs<"count_smart_rules">["rules"];
type Color = string | null;

export const listTags = () => callCommandWithLib("list_tags");
export const listTagInfos = () => callCommandWithLib("list_tag_infos");
export const addTags = (ids: number[], tags: string[]) => callCommandWithLib("add_tags", { ids, tags });
export const removeTags = (ids: number[], tags: string[]) => callCommandWithLib("remove_tags", { ids, tags });
export const setTagStarred = (names: string[], starred: boolean) =>
  callCommandWithLib("set_tag_starred", { names, starred });
export const renameTag = (from: string, to: string) => callCommandWithLib("rename_tag", { from, to });
export const deleteTag = (name: string) => callCommandWithLib("delete_tag", { name });
export const mergeTags = (sources: string[], target: string) => callCommandWithLib("merge_tags", { sources, target });
/** Each pair is [old name, new name]; the reply counts the pairs that matched a tag. */
export const renameTagsBulk = (renames: [string, string][]) => callCommandWithLib("rename_tags_bulk", { renames });
export const listTagGroups = () => callCommandWithLib("list_tag_groups");
export const createTagGroup = (name: string, color: Color) => callCommandWithLib("create_tag_group", { name, color });
export const renameTagGroup = (id: number, name: string) => callCommandWithLib("rename_tag_group", { id, name });
export const setTagGroupColor = (id: number, color: Color) => callCommandWithLib("set_tag_group_color", { id, color });
export const deleteTagGroup = (id: number) => callCommandWithLib("delete_tag_group", { id });
export const addTagsToGroup = (id: number, names: string[]) => callCommandWithLib("add_tags_to_group", { id, names });
export const removeTagsFromGroup = (id: number, names: string[]) =>
  callCommandWithLib("remove_tags_from_group", { id, names });
export const listVFolders = () => callCommandWithLib("list_vfolders");
export const createVFolder = (parentId: number | null, name: string) =>
  callCommandWithLib("create_vfolder", { parentId, name });
export const renameVFolder = (id: number, name: string) => callCommandWithLib("rename_vfolder", { id, name });
export const moveVFolder = (id: number, parentId: number | null, index: number) =>
  callCommandWithLib("move_vfolder", { id, parentId, index });
export const deleteVFolder = (id: number) => callCommandWithLib("delete_vfolder", { id });
export const sortVFolders = (parentId: number | null, recursive: boolean, asc: boolean) =>
  callCommandWithLib("sort_vfolders", { parentId, recursive, asc });
export const duplicateVFolder = (id: number) => callCommandWithLib("duplicate_vfolder", { id });
export const addToVFolder = (id: number, ids: number[]) => callCommandWithLib("add_to_vfolder", { id, ids });
export const removeFromVFolder = (id: number, ids: number[]) =>
  callCommandWithLib("remove_from_vfolder", { id, ids });
export const setVFolderProps = (id: number, props: VFolderProps) =>
  callCommandWithLib("set_vfolder_props", { id, props });
export const listSmartFolders = () => callCommandWithLib("list_smart_folders");
export const createSmartFolder = (parentId: number | null, name: string, isGroup: boolean, rules: SmartRules | null) =>
  callCommandWithLib("create_smart_folder", { parentId, name, isGroup, rules });
/** A null name or rules leaves that part as it is. */
export const updateSmartFolder = (id: number, name: string | null, rules: SmartRules | null) =>
  callCommandWithLib("update_smart_folder", { id, name, rules });
export const countSmartRules = (rules: SmartRules) => callCommandWithLib("count_smart_rules", { rules });
export const moveSmartFolder = (id: number, parentId: number | null, index: number) =>
  callCommandWithLib("move_smart_folder", { id, parentId, index });
export const deleteSmartFolder = (id: number) => callCommandWithLib("delete_smart_folder", { id });
