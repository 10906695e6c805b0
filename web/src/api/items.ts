// Item commands.
import { callCommandWithKey, callCommandWithLib } from "./client";
import type { ExportOptions, ExportRename, FilterCountsArgs, ItemQuery } from "./generated/commands";

type Rgb = [number, number, number];
type Rect = [number, number, number, number];
type OnConflict = "keepBoth" | "skip";

export const queryItems = (query: ItemQuery, offset: number, limit: number) =>
  callCommandWithLib("query_items", { query, offset, limit });
export const countQuery = (query: ItemQuery) => callCommandWithLib("count_query", { query });
export const queryIds = (query: ItemQuery) => callCommandWithLib("query_ids", { query });
export const filterCounts = (query: ItemQuery, facet: FilterCountsArgs["facet"]) => callCommandWithLib("filter_counts", { query, facet });
export const sidebarCounts = () => callCommandWithLib("sidebar_counts");
export const itemDetail = (id: number) => callCommandWithLib("item_detail", { id });
export const getMeta = (id: number) => callCommandWithLib("get_meta", { id });
export const fontInfo = (id: number) => callCommandWithLib("font_info", { id });
export const touchViewed = (id: number) => callCommandWithLib("touch_viewed", { id });
export const setRating = (ids: number[], rating: number) => callCommandWithLib("set_rating_many", { ids, rating });
export const setLabel = (ids: number[], label: string | null) => callCommandWithLib("set_label_many", { ids, label });
export const setTitle = (id: number, title: string) => callCommandWithLib("set_title", { id, title });
export const setNote = (id: number, note: string) => callCommandWithLib("set_note", { id, note });
export const setUrl = (id: number, url: string) => callCommandWithLib("set_url", { id, url });
export const setPrimaryColor = (id: number, rgb: Rgb | null) => callCommandWithLib("set_primary_color", { id, rgb });
export const trashItems = (ids: number[]) => callCommandWithLib("trash_items", { ids });
export const restoreItems = (ids: number[]) => callCommandWithLib("restore_items", { ids });
export const refreshThumbnail = (ids: number[]) => callCommandWithLib("refresh_thumbnail", { ids });
export const listComments = (itemId: number) => callCommandWithLib("list_comments", { itemId });
export const addComment = (itemId: number, text: string, rect: Rect | null) =>
  callCommandWithLib("add_comment", { itemId, text, rect });
export const updateComment = (id: number, text: string, rect: Rect | null) =>
  callCommandWithLib("update_comment", { id, text, rect });
export const deleteComment = (id: number) => callCommandWithLib("delete_comment", { id });
// The export dialog passes the key of the library it was opened in.
export const exportItems = (
  ids: number[],
  options: ExportOptions,
  destDir: string,
  rename: ExportRename | null,
  onConflict: OnConflict | null,
  lib?: string,
) =>
  lib === undefined
    ? callCommandWithLib("export_items", { ids, options, destDir, rename, onConflict })
    : callCommandWithKey(lib, "export_items", { ids, options, destDir, rename, onConflict });
export const exportConflicts = (ids: number[], options: ExportOptions, destDir: string, rename: ExportRename | null, lib?: string) =>
  lib === undefined
    ? callCommandWithLib("export_conflicts", { ids, options, destDir, rename })
    : callCommandWithKey(lib, "export_conflicts", { ids, options, destDir, rename });
export const duplicateGroups = (limit: number) => callCommandWithLib("duplicate_groups", { limit });
export const openItemWindow = (id: number) => callCommandWithLib("open_item_window", { id });
export const openWithApps = (id: number) => callCommandWithLib("open_with_apps", { id });
export const openWithApp = (ids: number[], app: string) => callCommandWithLib("open_with_app", { ids, app });
export const copyThumbnail = (id: number, base64 = false) => callCommandWithLib("copy_thumbnail", { id, base64 });
export const reanalyzeItems = (ids: number[]) => callCommandWithLib("reanalyze_items", { ids });
