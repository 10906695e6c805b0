// Item commands.
import { callWithLib } from "./client";

export const queryItems = (query: unknown, offset: number, limit: number) =>
  callWithLib("query_items", { query, offset, limit });
export const countQuery = (query: unknown) => callWithLib<number>("count_query", { query });
export const queryIds = (query: unknown) => callWithLib<number[]>("query_ids", { query });
export const filterCounts = (query: unknown, facet: string) => callWithLib("filter_counts", { query, facet });
export const sidebarCounts = () => callWithLib("sidebar_counts");
export const itemDetail = (id: number) => callWithLib("item_detail", { id });
export const getMeta = (id: number) => callWithLib("get_meta", { id });
export const fontInfo = (id: number) => callWithLib("font_info", { id });
export const touchViewed = (id: number) => callWithLib("touch_viewed", { id });
export const setRating = (ids: number[], rating: number) => callWithLib("set_rating_many", { ids, rating });
export const setLabel = (ids: number[], label: string | null) => callWithLib("set_label_many", { ids, label });
export const setTitle = (id: number, title: string) => callWithLib("set_title", { id, title });
export const setNote = (id: number, note: string) => callWithLib("set_note", { id, note });
export const setUrl = (id: number, url: string) => callWithLib("set_url", { id, url });
export const setPrimaryColor = (id: number, rgb: unknown) => callWithLib("set_primary_color", { id, rgb });
export const trashItems = (ids: number[]) => callWithLib("trash_items", { ids });
export const restoreItems = (ids: number[]) => callWithLib("restore_items", { ids });
export const refreshThumbnail = (ids: number[]) => callWithLib("refresh_thumbnail", { ids });
export const listComments = (itemId: number) => callWithLib("list_comments", { itemId });
export const addComment = (itemId: number, text: string, rect: unknown) =>
  callWithLib("add_comment", { itemId, text, rect });
export const updateComment = (id: number, text: string, rect: unknown) =>
  callWithLib("update_comment", { id, text, rect });
export const deleteComment = (id: number) => callWithLib("delete_comment", { id });
export const exportItems = (ids: number[], options: unknown, destDir: string, rename: unknown, onConflict: unknown) =>
  callWithLib("export_items", { ids, options, destDir, rename, onConflict });
export const exportConflicts = (ids: number[], options: unknown, destDir: string, rename: unknown) =>
  callWithLib("export_conflicts", { ids, options, destDir, rename });
export const duplicateGroups = (limit: number) => callWithLib("duplicate_groups", { limit });
