// What the inspector is given, shared by its single- and many-item panels.
import type { ReactNode } from "react";
import type { ItemRow, TagCount } from "../../../api/generated/commands";
import type { PluginInfo } from "../../../api/plugins";
import type * as plain from "../../../api/generated/plain";
import type { DevelopSettings } from "../model/developRules";
import type { BoundsSender } from "./PluginSlots";

export type Rgb = [number, number, number];

export interface Totals {
  ready: boolean;
  count: number;
  size: number;
}

export interface Props {
  /** The rows to show: the selection, or the one picture the viewer shows. */
  items: readonly ItemRow[];
  /** Rises when item data changed: details are read again. */
  detailKey: number;
  /** Each rise focuses the title field. */
  renameSignal: number;
  /** Each rise opens the tag popover. */
  tagSignal: number;
  /** Every tag with its item count, for the popover's suggestions. */
  tags: readonly TagCount[];
  notedIds: ReadonlySet<number>;
  /** Reads an item's client notes; the proofing command unless a test gives its own. */
  loadClientNotes?: typeof plain.proof_item_notes;
  /** Title of the location and its totals, shown when nothing is selected. */
  title: string;
  totals: Totals;
  width: number;
  onResize: (width: number) => void;
  /** When set, shown in place of the item panels. */
  host?: ReactNode;
  onOpenPreferences?: (tab: "general" | "shortcuts") => void;
  onOpenGuides?: () => void;
  onSetTitle: (id: number, title: string | null) => void;
  onSetNote: (ids: number[], note: string) => void;
  onSetUrl: (ids: number[], url: string) => void;
  onOpenUrl: (url: string) => void;
  onAddTags: (ids: number[], names: string[]) => void;
  onRemoveTags: (ids: number[], names: string[]) => void;
  onGoToTag: (name: string) => void;
  onGoToVFolder: (id: number) => void;
  onRemoveFromVFolder: (folderId: number, ids: number[]) => void;
  /** Absent until the folder picker exists. */
  onOpenFolderPicker?: (ids: number[]) => void;
  onRate: (ids: number[], rating: number) => void;
  onFindColor: (rgb: Rgb) => void;
  /** The export dialog; the button is hidden without it. */
  onExport?: (ids: number[]) => void;
  /** The colour-settings export dialog; its button is hidden without it. */
  onExportDevelop?: (item: ItemRow, settings: DevelopSettings) => void;
  /** The plugin list: usable plugins whose panel takes the selection get a slot. */
  plugins?: readonly PluginInfo[];
  /** Sends a slot's bounds; the real command when absent. */
  sendPluginBounds?: BoundsSender;
}
