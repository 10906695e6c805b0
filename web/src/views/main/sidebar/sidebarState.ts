// What the sidebar's sections share: the drag kinds and markers, the menu and
// dialog state, and the closures of the sidebar they call.
import type { Dispatch, DragEvent, KeyboardEvent, MouseEvent, ReactNode, SetStateAction } from "react";
import * as plain from "../../../api/generated/plain";
import type { DirTreeNode } from "../../../api/generated/commands";
import type { useTranslate } from "../../../i18n";
import type { EntryState, MenuItem } from "../common/ContextMenu";
import type { SidebarRowHost } from "../model/commands";
import type { DropPos, OpenState } from "../model/tree";
import type { LockMap } from "./folderLocks";
import type { DriveScope, SidebarProps } from "./sidebarProps";

export const ITEMS_TYPE = "application/x-marlun-items";
export const VFOLDER_TYPE = "application/x-marlun-vfolder";
export const SMART_TYPE = "application/x-marlun-smart";
export const QUICK_TYPE = "application/x-marlun-quick";

export type Drag =
  | { kind: "vfolder"; id: number }
  | { kind: "smart"; id: number }
  | { kind: "quick"; index: number }
  | null;

export interface Marker {
  node: string;
  pos: DropPos;
}

export type Dialog =
  | { kind: "confirm"; text: string; verb: string; run: () => void }
  | { kind: "move"; id: number }
  | { kind: "autoTag"; id: number }
  | { kind: "icon"; id: number }
  | { kind: "smartIcon"; id: number }
  | { kind: "switchLib" }
  | { kind: "lock"; id: number; mode: "new" | "change" | "reset" }
  | {
      kind: "unlock";
      id: number;
      /** The folder's name, for a folder the list does not hold yet. */
      name?: string;
      /** The quick-access entry to open once unlocked, when not the folder itself. */
      then?: number;
    }
  | null;

export interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
  searchable?: boolean;
  /** A source folder's menu: its path, whose album the finals entry waits for. */
  finals?: { path: string; offline: boolean };
}


export type Renaming = { kind: "vfolder" | "smart"; id: number } | null;

/** The sidebar's state and closures its sections use. */
export interface SidebarShared {
  t: ReturnType<typeof useTranslate>;
  props: SidebarProps;
  here: string;
  filter: string;
  filtering: boolean;
  open: OpenState;
  setOpen: (fn: (s: OpenState) => OpenState) => void;
  trees: ReadonlyMap<number, DirTreeNode>;
  dirsOpen: ReadonlySet<string>;
  setDirsOpen: Dispatch<SetStateAction<Set<string>>>;
  marker: Marker | null;
  setMarker: Dispatch<SetStateAction<Marker | null>>;
  renaming: Renaming;
  setRenaming: (r: Renaming) => void;
  startRename: (kind: "vfolder" | "smart", id: number) => void;
  commitRename: (kind: "vfolder" | "smart", id: number, oldName: string, text: string) => void;
  setDialog: (d: Dialog) => void;
  confirm: (text: string, verb: string, run: () => void) => void;
  openMenu: (e: MouseEvent, items: MenuItem[], searchable?: boolean, finals?: MenuState["finals"]) => void;
  count: (n: number | null | undefined) => ReactNode;
  /** Carries out a key on the focused row; a key the row leaves alone goes on to the window. */
  rowKey: (e: KeyboardEvent, row: SidebarRowHost) => void;
  inQA: (kind: "vfolder" | "smart", id: number) => boolean;
  exportEntry: (kind: "vfolder" | "smart", id: number, name: string) => MenuItem[];
  driveEntry: (scope: DriveScope, name: string, extra?: EntryState) => MenuItem[];
  proofEntry: (scope: DriveScope, name: string, key: string, extra?: EntryState) => MenuItem[];
  locks: LockMap;
  rereadLocks: () => void;
}

export function dropIds(e: DragEvent): number[] | null {
  const raw = e.dataTransfer?.getData(ITEMS_TYPE);
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    if (!Array.isArray(v)) return null;
    const ids = v.filter((x): x is number => typeof x === "number" && Number.isInteger(x));
    return ids.length ? ids : null;
  } catch {
    return null;
  }
}

export const hasType = (e: DragEvent, type: string) => Array.from(e.dataTransfer?.types ?? []).includes(type);

export async function copyText(text: string): Promise<void> {
  try {
    await plain.copy_to_clipboard({ text });
    return;
  } catch {
    /* try the page's clipboard */
  }
  if (typeof navigator !== "undefined" && navigator.clipboard) {
    await navigator.clipboard.writeText(text);
    return;
  }
  throw new Error("no clipboard");
}
