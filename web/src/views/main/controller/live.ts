// What the main window's hooks share: the state as the last render saw it,
// for callbacks that outlive a render, and the browsing state's dispatch.
import type { Dispatch, RefObject } from "react";
import type { ItemQuery } from "../../../api/generated/commands";
import type { UiSettings } from "../../../settings/uiSettings";
import type { ItemListState } from "../model/loader";
import type { ItemList } from "../model/itemList";
import type { Location } from "../model/location";
import { commandTargets, type SelectionState } from "../model/selection";
import type { SidebarData } from "../model/sidebarData";
import type { BrowseAction, BrowseState } from "./state";

export interface LiveState {
  browse: BrowseState;
  list: ItemListState;
  settings: UiSettings;
  sidebar: SidebarData;
  location: Location;
  query: ItemQuery | null;
  lastVFolder: number | null;
  copiedTags: string[];
}

export type Live = RefObject<LiveState>;
export type BrowseDispatch = Dispatch<BrowseAction>;

export const selectionOf = (b: BrowseState): SelectionState => ({ ids: b.selection, anchor: b.anchor, focus: b.focus });

/** The targets of an item command for a browsing state and its list. */
export function targetsOf(b: BrowseState, items: ItemList): number[] {
  const ids = commandTargets(items, selectionOf(b), b.viewerId, b.quickId);
  if (b.viewerId !== null || b.quickId !== null || ids.length === b.selection.size) return ids;
  // A selection from "select all" may hold ids not loaded yet; they are targets too, after the loaded ones.
  const listed = new Set(ids);
  for (const id of b.selection) if (!listed.has(id)) ids.push(id);
  return ids;
}
