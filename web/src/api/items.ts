// Item commands.
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";
import type { ExportOptions, ExportRename, FilterCountsArgs, ItemQuery } from "./generated/commands";

type Rgb = [number, number, number];
type Rect = [number, number, number, number];
type OnConflict = "keepBoth" | "skip";

export const queryItems = (query: ItemQuery, offset: number, limit: number) =>
  plain.query_items({ query, offset, limit });
export const countQuery = (query: ItemQuery) => plain.count_query({ query });
export const queryIds = (query: ItemQuery) => plain.query_ids({ query });
export const filterCounts = (query: ItemQuery, facet: FilterCountsArgs["facet"]) => plain.filter_counts({ query, facet });
export const sidebarCounts = () => plain.sidebar_counts();
export const itemDetail = (id: number) => plain.item_detail({ id });
export const getMeta = (id: number) => plain.get_meta({ id });
export const fontInfo = (id: number) => plain.font_info({ id });
export const touchViewed = (id: number) => keyed.touch_viewed({ id });
export const setRating = (ids: number[], rating: number) => keyed.set_rating_many({ ids, rating });
export const setLabel = (ids: number[], label: string | null) => keyed.set_label_many({ ids, label });
export const setTitle = (id: number, title: string) => keyed.set_title({ id, title });
export const setNote = (id: number, note: string) => keyed.set_note({ id, note });
export const setUrl = (id: number, url: string) => keyed.set_url({ id, url });
export const setPrimaryColor = (id: number, rgb: Rgb | null) => keyed.set_primary_color({ id, rgb });
export const trashItems = (ids: number[]) => keyed.trash_items({ ids });
export const restoreItems = (ids: number[]) => keyed.restore_items({ ids });
export const refreshThumbnail = (ids: number[]) => keyed.refresh_thumbnail({ ids });
export const listComments = (itemId: number) => plain.list_comments({ itemId });
export const addComment = (itemId: number, text: string, rect: Rect | null) =>
  keyed.add_comment({ itemId, text, rect });
export const updateComment = (id: number, text: string, rect: Rect | null) => keyed.update_comment({ id, text, rect });
export const deleteComment = (id: number) => keyed.delete_comment({ id });
// The export dialog passes the key of the library it was opened in.
export const exportItems = (
  ids: number[],
  options: ExportOptions,
  destDir: string,
  rename: ExportRename | null,
  onConflict: OnConflict | null,
  lib?: string,
) => keyed.export_items({ ids, options, destDir, rename, onConflict }, lib);
export const exportConflicts = (ids: number[], options: ExportOptions, destDir: string, rename: ExportRename | null, lib?: string) =>
  keyed.export_conflicts({ ids, options, destDir, rename }, lib);
export const openItemWindow = (id: number) => keyed.open_item_window({ id });
export const openWithApps = (id: number) => keyed.open_with_apps({ id });
export const openWithApp = (ids: number[], app: string) => keyed.open_with_app({ ids, app });
export const copyThumbnail = (id: number, base64 = false) => keyed.copy_thumbnail({ id, base64 });
/** Puts the items' files on the clipboard; answers how many went there. */
export const copyFiles = (ids: number[]) => keyed.copy_files({ ids });
export const reanalyzeItems = (ids: number[]) => keyed.reanalyze_items({ ids });
