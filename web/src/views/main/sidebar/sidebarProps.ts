// What the sidebar is given: its rows, its callbacks and its width.
import type { ReactNode } from "react";
import type {
  FolderRow,
  LibraryListEntry,
  OtherLibraryScope,
  QuickAccessEntry,
  Scope,
  SidebarCounts,
  SmartFolderRow,
  VFolderProps,
  VFolderRow,
} from "../../../api/generated/commands";
import type { SIDEBAR_SYSTEM_ENTRIES } from "../../../settings/uiSettings";
import type { CommandId } from "../model/commands";
import type { Location } from "../model/location";
import type { FinalAlbumRef } from "./finalsMenu";

/** The scopes whose items can go to Google Drive from the sidebar. */
export type DriveScope = Extract<Scope, { type: "folder" | "vFolder" | "smartFolder" }>;

export const SIDEBAR_MIN_W = 180;
export const SIDEBAR_MAX_W = 480;
export const clampSidebarWidth = (w: number) => Math.min(SIDEBAR_MAX_W, Math.max(SIDEBAR_MIN_W, Math.round(w)));

export type SystemEntryKey = (typeof SIDEBAR_SYSTEM_ENTRIES)[number];
export type DuplicateScan = "all" | "list" | "selected";

/** One callback per operation; the main window calls the back end, toasts failures and refreshes. */
export interface SidebarCallbacks {
  /** Creates "Untitled" under the parent and answers the new id (null on failure); the sidebar renames it in place. */
  onCreateVFolder: (parentId: number | null) => Promise<number | null>;
  onRenameVFolder: (id: number, name: string) => void;
  onMoveVFolder: (id: number, parentId: number | null, index: number) => void;
  onDeleteVFolder: (id: number) => void;
  onSortVFolders: (parentId: number | null, recursive: boolean, asc: boolean) => void;
  onDuplicateVFolder: (id: number) => void;
  onSetVFolderProps: (id: number, props: VFolderProps) => void;
  /** Items dragged from the grid onto a virtual folder: add them to it. */
  onDropItems: (folderId: number, ids: number[]) => void;
  /** Items dragged onto a source folder or sub directory: copy them there. Absent: not a drop target. */
  onDropItemsOnSource?: (folderId: number, subPath: string | null, ids: number[]) => void;

  /** Absent until the rules editor exists: a smart folder is made through it. */
  onNewSmartFolder?: (parentId: number | null) => void;
  onNewSmartGroup: () => void;
  onEditSmartRules?: (id: number) => void;
  onRenameSmartFolder: (id: number, name: string) => void;
  onMoveSmartFolder: (id: number, parentId: number | null, index: number) => void;
  onDeleteSmartFolder: (id: number) => void;
  onDuplicateSmartFolder: (id: number) => void;

  onSetQuickAccess: (kind: "vfolder" | "smart", id: number, on: boolean) => void;
  /** The new order, already final; shown by the main window at once. */
  onReorderQuickAccess: (entries: QuickAccessEntry[]) => void;

  /** The "+" button and "Import from folder(s)": pick a folder, add it, go there. */
  onAddSource: () => void;
  onRescanSource: (id: number) => void;
  /** Syncs the XMP sidecars of a source folder (the folder itself, not a sub directory). */
  onSyncXmp: (id: number) => void;
  onRevealPath: (path: string) => void;
  onRemoveSource: (id: number) => void;

  onDeleteLibrary: (path: string, name: string) => void;
  /** Each of these is offered only when handed in. */
  onOpenPreferences?: () => void;
  onFindDuplicates?: (scan: DuplicateScan) => void;
  onGoToFolder?: () => void;
  onOpenMerge?: () => void;
  /** Every item of a virtual or smart folder to the computer. */
  onExportFolder?: (kind: "vfolder" | "smart", id: number, name: string) => void;
  /** AI culling of a source folder or one of its sub-folders ("" for the folder itself). */
  onAiCull?: (target: { folderId: number; subDir: string; name: string }) => void;
  /** Opens the add-to-other-library dialog for a virtual folder. */
  onAddToOtherLibrary?: (lib: LibraryListEntry, scope: OtherLibraryScope, name: string) => void;
  /** Every item of a source folder (with its sub path), virtual or smart folder to Google Drive. */
  onDriveUpload?: (scope: DriveScope, name: string) => void;
  /** The link dialog for a whole place; `key` is the place's location key. */
  onProofLink?: (scope: DriveScope, name: string, key: string) => void;
  /** The album whose photos came from a folder path, or null. */
  onFinalAlbum?: (path: string) => Promise<FinalAlbumRef | null>;
  /** "Send finished photos for review…" for that album. */
  onSendFinals?: (albumId: number, albumTitle: string) => void;

  onHideSidebar: () => void;
  toast: (text: string) => void;
  showError: (operation: string, err: unknown) => void;
}

export interface SidebarProps extends SidebarCallbacks {
  width: number;
  onWidthChange: (width: number) => void;
  location: Location;
  navigate: (loc: Location) => void;
  counts: SidebarCounts | null;
  showCounts: boolean;
  folders: readonly FolderRow[];
  vfolders: readonly VFolderRow[];
  smartFolders: readonly SmartFolderRow[];
  quickAccess: readonly QuickAccessEntry[];
  /** The libraries other than the open one. */
  otherLibraries?: readonly LibraryListEntry[];
  /** The setting `sidebarHidden` and its toggle. */
  hidden: readonly string[];
  onToggleHidden: (key: string) => void;
  /** The setting `sidebarDouble`. */
  doubleClick: "rename" | "expand";
  libraryName: string;
  /** Library generation: a new value clears the filter. */
  resetKey: number;
  refreshKey: number;
  /** Each new value opens the library menu. */
  libraryMenuSignal: number;
  /** Each new value creates a top-level folder and renames it. */
  newFolderSignal: number;
  /** The command of a key press in the context `sidebar`; the shared shortcut model when absent. */
  matchKey?: (e: globalThis.KeyboardEvent) => CommandId | null;
  /** Slot for the notification bell of the header. */
  headerExtra?: ReactNode;
}
