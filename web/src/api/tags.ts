// Tag, tag group, virtual folder and smart folder commands.
import type { CommandArgs } from "./client";
import type { VFolderProps } from "./generated/commands";
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";

type SmartRules = CommandArgs<"count_smart_rules">["rules"];
type Color = string | null;

export const listTags = () => plain.list_tags();
export const listTagInfos = () => plain.list_tag_infos();
export const addTags = (ids: number[], tags: string[]) => keyed.add_tags({ ids, tags });
export const removeTags = (ids: number[], tags: string[]) => keyed.remove_tags({ ids, tags });
export const setTagStarred = (names: string[], starred: boolean) => keyed.set_tag_starred({ names, starred });
export const renameTag = (from: string, to: string) => keyed.rename_tag({ from, to });
export const deleteTag = (name: string) => keyed.delete_tag({ name });
export const mergeTags = (sources: string[], target: string) => keyed.merge_tags({ sources, target });
/** Each pair is [old name, new name]; the reply counts the pairs that matched a tag. */
export const renameTagsBulk = (renames: [string, string][]) => keyed.rename_tags_bulk({ renames });
export const listTagGroups = () => plain.list_tag_groups();
export const createTagGroup = (name: string, color: Color) => keyed.create_tag_group({ name, color });
export const renameTagGroup = (id: number, name: string) => keyed.rename_tag_group({ id, name });
export const setTagGroupColor = (id: number, color: Color) => keyed.set_tag_group_color({ id, color });
export const deleteTagGroup = (id: number) => keyed.delete_tag_group({ id });
export const addTagsToGroup = (id: number, names: string[]) => keyed.add_tags_to_group({ id, names });
export const removeTagsFromGroup = (id: number, names: string[]) => keyed.remove_tags_from_group({ id, names });
export const listVFolders = () => plain.list_vfolders();
export const createVFolder = (parentId: number | null, name: string) => keyed.create_vfolder({ parentId, name });
export const renameVFolder = (id: number, name: string) => keyed.rename_vfolder({ id, name });
export const moveVFolder = (id: number, parentId: number | null, index: number) =>
  keyed.move_vfolder({ id, parentId, index });
export const deleteVFolder = (id: number) => keyed.delete_vfolder({ id });
export const sortVFolders = (parentId: number | null, recursive: boolean, asc: boolean) =>
  keyed.sort_vfolders({ parentId, recursive, asc });
export const duplicateVFolder = (id: number) => keyed.duplicate_vfolder({ id });
export const addToVFolder = (id: number, ids: number[]) => keyed.add_to_vfolder({ id, ids });
export const removeFromVFolder = (id: number, ids: number[]) => keyed.remove_from_vfolder({ id, ids });
export const setVFolderProps = (id: number, props: VFolderProps) => keyed.set_vfolder_props({ id, props });
export const listSmartFolders = () => plain.list_smart_folders();
export const createSmartFolder = (parentId: number | null, name: string, isGroup: boolean, rules: SmartRules | null) =>
  keyed.create_smart_folder({ parentId, name, isGroup, rules });
/** A null name or rules leaves that part as it is. */
export const updateSmartFolder = (id: number, name: string | null, rules: SmartRules | null) =>
  keyed.update_smart_folder({ id, name, rules });
export const countSmartRules = (rules: SmartRules) => plain.count_smart_rules({ rules });
export const moveSmartFolder = (id: number, parentId: number | null, index: number) =>
  keyed.move_smart_folder({ id, parentId, index });
export const deleteSmartFolder = (id: number) => keyed.delete_smart_folder({ id });
