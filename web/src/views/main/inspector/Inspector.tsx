import type { ReactNode } from "react";
import type { ItemRow, TagCount } from "../../../api/generated/commands";

export type Rgb = [number, number, number];

export interface Totals {
  ready: boolean;
  count: number;
  size: number;
}

export interface Props {
  /** The selected rows; the viewer item alone while the viewer is open. */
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
  /** Title of the location and its totals, shown when nothing is selected. */
  title: string;
  totals: Totals;
  width: number;
  onResize: (width: number) => void;
  /** Replaces the content while a plugin takes the whole panel. */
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
  onOpenFolderPicker: (ids: number[]) => void;
  onRate: (ids: number[], rating: number) => void;
  onFindColor: (rgb: Rgb) => void;
  /** The export dialog; the button is hidden without it. */
  onExport?: (ids: number[]) => void;
  // Later issues plug in here: the develop-settings export, the plugin list
  // (inspector slots) and the client notes of proofing.
}

export default function Inspector(props: Props) {
  return <aside className="ins">{props.title}</aside>;
}
