// The left column of the main window: system entries, quick access, smart
// folders, virtual folders and source folders. It owns no library data;
// every change goes back through a callback of the main window.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type HTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { BookmarkSimpleIcon } from "@phosphor-icons/react/BookmarkSimple";
import { CaretDownIcon } from "@phosphor-icons/react/CaretDown";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { ClockIcon } from "@phosphor-icons/react/Clock";
import { CloudSlashIcon } from "@phosphor-icons/react/CloudSlash";
import { FolderSimpleIcon } from "@phosphor-icons/react/FolderSimple";
import { FunnelIcon } from "@phosphor-icons/react/Funnel";
import { HardDriveIcon } from "@phosphor-icons/react/HardDrive";
import { ImagesIcon } from "@phosphor-icons/react/Images";
import { LightningIcon } from "@phosphor-icons/react/Lightning";
import { LockIcon } from "@phosphor-icons/react/Lock";
import { PlusIcon } from "@phosphor-icons/react/Plus";
import { QuestionIcon } from "@phosphor-icons/react/Question";
import { ShuffleIcon } from "@phosphor-icons/react/Shuffle";
import { SidebarSimpleIcon } from "@phosphor-icons/react/SidebarSimple";
import { TagIcon } from "@phosphor-icons/react/Tag";
import { TrashIcon } from "@phosphor-icons/react/Trash";
import { UsersIcon } from "@phosphor-icons/react/Users";
import { ArrowSquareOutIcon } from "@phosphor-icons/react/ArrowSquareOut";
import type { Icon } from "@phosphor-icons/react/lib";
import { copyToClipboard, dirTree, lockFolderNow, removeFolderLock, setFolderLock, transparencyGet } from "../../../api";
import { emptyCache, setSmartFolderIcon, smartFolderIcons } from "../../../api/maintenance";
import type {
  DirTreeNode,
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
import { afterFirstPictures } from "../../../entry/startupMarks";
import { useTranslate } from "../../../i18n";
import { readText, removeKey } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { SIDEBAR_SYSTEM_ENTRIES } from "../../../settings/uiSettings";
import { formatCount, locationKey, type Location, type SystemKey } from "../model/location";
import { AutoTagDialog, ConfirmDialog, IconPicker, MoveDialog } from "./dialogs";
import { folderColor, folderIcon } from "./icons";
import { fixedSidebarKey, sidebarCaption } from "./keys";
import { resolveKey } from "../model/shortcuts";
import { LibraryMenu } from "./LibraryMenu";
import { SwitchLibraryDialog } from "./libraryDialogs";
import { otherLibraryMenu } from "../common/otherLibraryMenu";
import { UnlockDialog, isLocked, lockedAround, useFolderLocks } from "./folderLocks";
import { PasswordDialog } from "../common/PasswordDialog";
import ContextMenu, { type MenuItem } from "../common/ContextMenu";
import { finalsMenuEntry, useFinalAlbum, type FinalAlbumRef } from "../common/finalsMenu";
import {
  buildTree,
  folderDropPos,
  folderMoveTarget,
  keyMoveTarget,
  loadOpenState,
  nameMatches,
  parentOf,
  parentsWithChildren,
  reorderList,
  saveOpenState,
  siblingsOf,
  smartCount,
  subtreeIds,
  smartDropPos,
  visibleDirs,
  visibleUnderFilter,
  type DropPos,
  type OpenState,
  type TreeNode,
} from "../model/tree";
import "./sidebar.css";

/** The scopes whose items can go to Google Drive from the sidebar. */
export type DriveScope = Extract<Scope, { type: "folder" | "vFolder" | "smartFolder" }>;

export const ITEMS_TYPE = "application/x-marlun-items";
const VFOLDER_TYPE = "application/x-marlun-vfolder";
const SMART_TYPE = "application/x-marlun-smart";
const QUICK_TYPE = "application/x-marlun-quick";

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
  // Not built yet: sync XMP.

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
  matchKey?: (e: globalThis.KeyboardEvent) => string | null;
  /** The display form of a command's binding. */
  shortcutText?: (command: string) => string | undefined;
  /** Slot for the notification bell of the header. */
  headerExtra?: ReactNode;
}

const SYSTEM_ICONS: Record<SystemEntryKey, Icon> = {
  all: ImagesIcon,
  uncategorized: FolderSimpleIcon,
  untagged: QuestionIcon,
  recent: ClockIcon,
  random: ShuffleIcon,
  proofing: UsersIcon,
  allTags: TagIcon,
  trash: TrashIcon,
};

function systemCount(key: SystemEntryKey, c: SidebarCounts | null): number | null {
  if (!c) return null;
  switch (key) {
    case "all":
      return c.all;
    case "uncategorized":
      return c.uncategorized;
    case "untagged":
      return c.untagged;
    case "recent":
      return c.recentlyUsed;
    case "allTags":
      return c.tags;
    case "trash":
      return c.trash;
    case "random":
    case "proofing":
      return null;
  }
}

const SHOWN_SYSTEM_ENTRIES = SIDEBAR_SYSTEM_ENTRIES;

const systemLocation = (key: SystemEntryKey): Location =>
  key === "all" ? { kind: "all" } : { kind: "system", key };

/** The label of a system entry. */
export function systemLabelKey(key: SystemEntryKey | SystemKey): string {
  return `sys.${key}`;
}

type Drag =
  | { kind: "vfolder"; id: number }
  | { kind: "smart"; id: number }
  | { kind: "quick"; index: number }
  | null;

interface Marker {
  node: string;
  pos: DropPos;
}

type Dialog =
  | { kind: "confirm"; text: string; verb: string; run: () => void }
  | { kind: "move"; id: number }
  | { kind: "autoTag"; id: number }
  | { kind: "icon"; id: number }
  | { kind: "smartIcon"; id: number }
  | { kind: "switchLib" }
  | { kind: "lock"; id: number; mode: "new" | "change" | "reset" }
  | { kind: "unlock"; id: number }
  | null;

interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
  searchable?: boolean;
  /** A source folder's menu: its path, whose album the finals entry waits for. */
  finals?: { path: string; offline: boolean };
}


function dropIds(e: DragEvent): number[] | null {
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

const hasType = (e: DragEvent, type: string) => Array.from(e.dataTransfer?.types ?? []).includes(type);

async function copyText(text: string): Promise<void> {
  try {
    await copyToClipboard(text);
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

export function Sidebar(props: SidebarProps) {
  const t = useTranslate();
  const {
    location,
    navigate,
    counts,
    showCounts,
    folders,
    vfolders,
    smartFolders,
    quickAccess,
    hidden,
    resetKey,
    refreshKey,
  } = props;
  const here = locationKey(location);
  const caption = (id: string) => props.shortcutText?.(id) ?? sidebarCaption(id);

  const [open, setOpenState] = useState<OpenState>(loadOpenState);
  const setOpen = useCallback((fn: (s: OpenState) => OpenState) => {
    setOpenState((s) => {
      const next = fn(s);
      saveOpenState(next);
      return next;
    });
  }, []);
  const [dirsOpen, setDirsOpen] = useState<Set<string>>(() => new Set());
  const [qaOpen, setQaOpen] = useState(true);
  const [filter, setFilter] = useState("");
  const [trees, setTrees] = useState<Map<number, DirTreeNode>>(() => new Map());
  const [renaming, setRenaming] = useState<{ kind: "vfolder" | "smart"; id: number } | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const finalsAlbum = useFinalAlbum(menu?.finals && !menu.finals.offline ? menu.finals.path : null, props.onFinalAlbum);
  // The finals entry follows the proofing link's entry; it opens disabled and updates once the album is known.
  const withFinals = (m: MenuState): MenuItem[] => {
    const send = props.onSendFinals;
    if (!m.finals || !send) return m.items;
    const entry: MenuItem = m.finals.offline ? { label: t("final.menu"), disabled: true, title: t("sb.folderOffline") } : finalsMenuEntry(finalsAlbum, send, t);
    const at = m.items.findIndex((i) => i.label === t("proof.menu"));
    return at < 0 ? [...m.items, entry] : [...m.items.slice(0, at + 1), entry, ...m.items.slice(at + 1)];
  };
  const [dialog, setDialog] = useState<Dialog>(null);
  const [marker, setMarker] = useState<Marker | null>(null);
  const [libMenuOpen, setLibMenuOpen] = useState(false);
  const drag = useRef<Drag>(null);
  const filtering = filter.trim() !== "";
  const [locks, rereadLocks] = useFolderLocks(vfolders, resetKey);
  const [smartIcons, setSmartIcons] = useState<Readonly<Record<string, string>>>({});

  // The icons of the smart folders belong to the library: read again with its smart folders.
  useEffect(() => {
    let gone = false;
    afterFirstPictures()
      .then(() => (gone ? null : smartFolderIcons()))
      .then(
        (m) => {
          if (!gone && m) setSmartIcons(m);
        },
        () => {},
      );
    return () => {
      gone = true;
    };
  }, [smartFolders, resetKey]);

  const setSmartIcon = (id: number, icon: string | null) => {
    setSmartIcons((m) => {
      const next = { ...m };
      if (icon === null) delete next[String(id)];
      else next[String(id)] = icon;
      return next;
    });
    setSmartFolderIcon(id, icon).catch((e: unknown) => props.showError(t("m.changeIcon"), e));
  };

  // A new library clears the filter.
  const lastReset = useRef(resetKey);
  useEffect(() => {
    if (lastReset.current === resetKey) return;
    lastReset.current = resetKey;
    setFilter("");
    setTrees(new Map());
  }, [resetKey]);

  // Start: the transparency flag and the notice an emptied cache left behind.
  const { toast } = props;
  useEffect(() => {
    let gone = false;
    afterFirstPictures()
      .then(() => (gone ? null : transparencyGet()))
      .then((info) => {
        if (!gone && info?.supported && info.on) document.documentElement.classList.add("vibrancy");
      })
      .catch(() => {});
    const left = readText(StorageKeys.cacheEmptied, "session");
    if (left) {
      removeKey(StorageKeys.cacheEmptied, "session");
      toast(left);
    }
    return () => {
      gone = true;
    };
    // Once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Directory trees of the expanded sources (all of them while filtering).
  const wanted = useMemo(() => {
    const ids = folders.map((f) => f.id);
    return filtering ? ids : ids.filter((id) => open.sOpen.includes(id));
  }, [folders, open.sOpen, filtering]);
  const wantedKey = wanted.join(",");
  const loadedFor = useRef({ key: "", refresh: -1, n: -1, reset: resetKey });
  // Answers read for an earlier library are dropped.
  const treeGen = useRef(resetKey);
  useEffect(() => {
    const prev = loadedFor.current;
    const same = prev.refresh === refreshKey && prev.n === folders.length && prev.reset === resetKey;
    if (same && prev.key === wantedKey) return;
    loadedFor.current = { key: wantedKey, refresh: refreshKey, n: folders.length, reset: resetKey };
    const gen = resetKey;
    treeGen.current = gen;
    for (const id of wanted) {
      // Only the filter widened the set: a tree already read is good enough.
      if (same && trees.has(id)) continue;
      dirTree(id)
        .then((node) => {
          if (treeGen.current === gen) setTrees((m) => new Map(m).set(id, node));
        })
        .catch(() => {});
    }
    // The trees map is read, not followed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wantedKey, refreshKey, folders.length, resetKey]);

  // Virtual folder tree and filter.
  const vTree = useMemo(() => buildTree(vfolders), [vfolders]);
  const vVisible = useMemo(() => (filtering ? visibleUnderFilter(vTree, filter) : null), [vTree, filter, filtering]);
  const smTree = useMemo(() => buildTree(smartFolders), [smartFolders]);
  const smVisible = useMemo(() => (filtering ? visibleUnderFilter(smTree, filter) : null), [smTree, filter, filtering]);

  const vIsOpen = (id: number) => filtering || open.vOpen.includes(id);
  const toggleV = (id: number, on?: boolean) =>
    setOpen((s) => {
      const has = s.vOpen.includes(id);
      const want = on ?? !has;
      if (want === has) return s;
      return { ...s, vOpen: want ? [...s.vOpen, id] : s.vOpen.filter((x) => x !== id) };
    });
  const setVOpenMany = (ids: number[], on: boolean) =>
    setOpen((s) => ({
      ...s,
      vOpen: on ? [...new Set([...s.vOpen, ...ids])] : s.vOpen.filter((x) => !ids.includes(x)),
    }));

  // Creating a folder: the main window answers the new row, which is renamed at once.
  const { onCreateVFolder } = props;
  const createVFolder = useCallback(
    (parentId: number | null) => {
      if (parentId !== null) toggleV(parentId, true);
      onCreateVFolder(parentId)
        .then((id) => {
          if (id !== null) setRenaming({ kind: "vfolder", id });
        })
        .catch(() => {});
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [onCreateVFolder],
  );
  const lastNewSignal = useRef(props.newFolderSignal);
  useEffect(() => {
    if (lastNewSignal.current === props.newFolderSignal) return;
    lastNewSignal.current = props.newFolderSignal;
    createVFolder(null);
  }, [props.newFolderSignal, createVFolder]);

  const lastLibSignal = useRef(props.libraryMenuSignal);
  useEffect(() => {
    if (lastLibSignal.current === props.libraryMenuSignal) return;
    lastLibSignal.current = props.libraryMenuSignal;
    setLibMenuOpen(true);
  }, [props.libraryMenuSignal]);

  const count = (n: number | null | undefined) =>
    showCounts && n != null ? <span className="sb-count">{formatCount(n)}</span> : null;
  const openMenu = (e: MouseEvent, items: MenuItem[], searchable?: boolean, finals?: MenuState["finals"]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items, searchable, finals });
  };
  const confirm = (text: string, verb: string, run: () => void) => setDialog({ kind: "confirm", text, verb, run });

  const startRename = (kind: "vfolder" | "smart", id: number) => setRenaming({ kind, id });
  const commitRename = (kind: "vfolder" | "smart", id: number, oldName: string, text: string) => {
    setRenaming(null);
    const name = text.trim();
    if (!name || name === oldName) return;
    if (kind === "vfolder") props.onRenameVFolder(id, name);
    else props.onRenameSmartFolder(id, name);
  };

  // ---- virtual folders ----

  const vfolderById = (id: number) => vfolders.find((f) => f.id === id);
  const inQA = (kind: "vfolder" | "smart", id: number) => quickAccess.some((q) => q.kind === kind && q.id === id);

  const askDeleteV = (f: VFolderRow) =>
    confirm(t("sb.delFolder", { name: f.name }), t("m.removeFolder"), () => props.onDeleteVFolder(f.id));

  const vParents = useMemo(() => parentsWithChildren(vfolders), [vfolders]);
  const withChildren = (ids: number[]) => ids.filter((id) => vParents.has(id));

  const toggleAllFolders = () => {
    const all = withChildren(vfolders.map((f) => f.id));
    const allOpen = all.every((id) => open.vOpen.includes(id));
    setVOpenMany(all, !allOpen);
  };

  const exportFolder = props.onExportFolder;
  const exportEntry = (kind: "vfolder" | "smart", id: number, name: string): MenuItem[] =>
    exportFolder
      ? [
          {
            label: t("m.export"),
            items: [
              { label: t("m.exportComputer"), onClick: () => exportFolder(kind, id, name) },
              { label: t("m.exportPack"), disabled: true, title: t("sb.noPack") },
            ],
          },
        ]
      : [];

  const drive = props.onDriveUpload;
  const driveEntry = (scope: DriveScope, name: string, extra: Partial<MenuItem> = {}): MenuItem[] =>
    drive ? [{ label: t("drive.menu"), onClick: () => drive(scope, name), ...extra }] : [];

  const proofLink = props.onProofLink;
  const proofEntry = (scope: DriveScope, name: string, key: string, extra: Partial<MenuItem> = {}): MenuItem[] =>
    proofLink ? [{ label: t("proof.menu"), onClick: () => proofLink(scope, name, key), ...extra }] : [];

  const folderMenu = (f: VFolderRow): MenuItem[] => {
    const parent = parentOf(vfolders, f.id);
    const hasKids = withChildren([f.id]).length > 0;
    const same = withChildren(siblingsOf(vfolders, parent).map((r) => r.id));
    const sameOpen = same.length > 0 && same.every((id) => open.vOpen.includes(id));
    const all = withChildren(vfolders.map((r) => r.id));
    const allOpen = all.length > 0 && all.every((id) => open.vOpen.includes(id));
    const qa = inQA("vfolder", f.id);
    return [
      { label: t("sb.newFolder"), shortcut: caption("folder.create"), onClick: () => createVFolder(parent) },
      { label: t("m.newSubfolder"), shortcut: caption("newSubfolder"), onClick: () => createVFolder(f.id) },
      { label: t("m.moveFolder"), onClick: () => setDialog({ kind: "move", id: f.id }) },
      {
        label: qa ? t("m.removeQA") : t("m.addQA"),
        onClick: () => props.onSetQuickAccess("vfolder", f.id, !qa),
      },
      { label: t("sb.rename"), shortcut: caption("folder.rename"), onClick: () => startRename("vfolder", f.id) },
      { label: t("m.copyLink"), onClick: () => copyLink(f.id) },
      { label: t("m.autoTag"), shortcut: caption("autoTag"), onClick: () => setDialog({ kind: "autoTag", id: f.id }) },
      {
        label: t("m.password"),
        items: [
          { label: t("m.pwCreate"), disabled: locks.has(f.id), onClick: () => setDialog({ kind: "lock", id: f.id, mode: "new" }) },
          { label: t("m.pwEdit"), disabled: !locks.has(f.id), onClick: () => setDialog({ kind: "lock", id: f.id, mode: "change" }) },
          { label: t("m.remove"), disabled: !locks.has(f.id), onClick: () => setDialog({ kind: "lock", id: f.id, mode: "reset" }) },
          { label: t("m.lockNow"), disabled: locks.get(f.id)?.unlocked !== true, onClick: () => lockNow(f) },
        ],
      },
      {
        label: t("m.sortBy"),
        items: [
          { label: t("sb.sortCurAZ"), onClick: () => props.onSortVFolders(parent, false, true) },
          { label: t("sb.sortCurZA"), onClick: () => props.onSortVFolders(parent, false, false) },
          { label: t("sb.sortAllAZ"), onClick: () => props.onSortVFolders(null, true, true) },
          { label: t("sb.sortAllZA"), onClick: () => props.onSortVFolders(null, true, false) },
        ],
      },
      { sep: true },
      {
        label: vIsOpen(f.id) && hasKids ? t("m.collapseFolder") : t("m.expandFolder"),
        disabled: !hasKids,
        onClick: () => toggleV(f.id),
      },
      {
        label: sameOpen ? t("m.collapseSame") : t("m.expandSame"),
        disabled: same.length === 0,
        onClick: () => setVOpenMany(same, !sameOpen),
      },
      {
        label: allOpen ? t("m.collapseAll") : t("m.expandAll"),
        disabled: all.length === 0,
        onClick: () => setVOpenMany(all, !allOpen),
      },
      { sep: true },
      {
        label: lockedAround(locks, vfolders, f.id) ? t("app.folderLockedFirst") : t("m.duplicate"),
        disabled: lockedAround(locks, vfolders, f.id),
        onClick: () => props.onDuplicateVFolder(f.id),
      },
      ...exportEntry("vfolder", f.id, f.name),
      ...driveEntry({ type: "vFolder", id: f.id }, f.name),
      ...proofEntry({ type: "vFolder", id: f.id }, f.name, `v:${f.id}`),
      ...(props.onAddToOtherLibrary
        ? [
            otherLibraryMenu(t, props.otherLibraries ?? [], (lib) =>
              props.onAddToOtherLibrary?.(lib, { kind: "vFolder", id: f.id }, f.name),
            ),
          ]
        : []),
      // Cloud upload and client selection links plug in here.
      {
        label: t("m.showSub"),
        checked: f.showSubfolderContent !== false,
        onClick: () => props.onSetVFolderProps(f.id, { showSubfolderContent: f.showSubfolderContent === false }),
      },
      { label: t("m.changeIcon"), onClick: () => setDialog({ kind: "icon", id: f.id }) },
      {
        swatches: true,
        swatchValue: f.color ?? null,
        onPick: (c) => props.onSetVFolderProps(f.id, { color: c === f.color ? null : c }),
      },
      { sep: true },
      { label: t("m.removeFolder"), shortcut: caption("delete"), onClick: () => askDeleteV(f) },
    ];
  };

  const lockNow = (f: VFolderRow) => {
    lockFolderNow(f.id).then(
      () => {
        rereadLocks();
        const at = location.kind === "vfolder" ? location.id : null;
        if (at !== null && subtreeIds(vfolders, f.id).has(at)) navigate({ kind: "all" });
        props.toast(t("fl.lockedToast", { name: f.name }));
      },
      (e: unknown) => props.showError(t("m.lockNow"), e),
    );
  };

  const copyLink = (id: number) => {
    copyText(`marlun://folder/${id}`)
      .then(() => props.toast(t("sb.linkCopied")))
      .catch(() => props.toast(t("sb.linkFail")));
  };

  const matchCommand = (e: KeyboardEvent) =>
    props.matchKey ? props.matchKey(e.nativeEvent) : resolveKey(e.nativeEvent, "sidebar");

  const onFolderKey = (e: KeyboardEvent, f: VFolderRow) => {
    if (renaming?.kind === "vfolder" && renaming.id === f.id) return;
    const fixed = fixedSidebarKey(e.nativeEvent);
    const cmd = fixed ? null : matchCommand(e);
    const move = (how: "up" | "down" | "top" | "bottom") => {
      const to = keyMoveTarget(vfolders, f.id, how);
      if (to) props.onMoveVFolder(f.id, to.parentId, to.index);
    };
    let handled = true;
    if (fixed === "newSubfolder") createVFolder(f.id);
    else if (fixed === "autoTag") setDialog({ kind: "autoTag", id: f.id });
    else if (fixed === "delete") askDeleteV(f);
    else if (cmd === "folder.create") createVFolder(parentOf(vfolders, f.id));
    else if (cmd === "folder.rename") startRename("vfolder", f.id);
    else if (cmd === "folder.moveUp") move("up");
    else if (cmd === "folder.moveDown") move("down");
    else if (cmd === "folder.moveTop") move("top");
    else if (cmd === "folder.moveBottom") move("bottom");
    else if (cmd === "folder.toggleAll") toggleAllFolders();
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const onFolderDragOver = (e: DragEvent, f: VFolderRow) => {
    const d = drag.current;
    if (hasType(e, ITEMS_TYPE)) {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      setMarker({ node: `v:${f.id}`, pos: "into" });
      return;
    }
    if (d?.kind !== "vfolder") return;
    const r = e.currentTarget.getBoundingClientRect();
    const pos = folderDropPos(e.clientY - r.top, r.height);
    if (!folderMoveTarget(vfolders, d.id, f.id, pos)) {
      setMarker(null);
      return;
    }
    e.preventDefault();
    setMarker({ node: `v:${f.id}`, pos });
  };

  const onFolderDrop = (e: DragEvent, f: VFolderRow) => {
    e.preventDefault();
    e.stopPropagation();
    const m = marker;
    setMarker(null);
    const ids = dropIds(e);
    if (ids) {
      props.onDropItems(f.id, ids);
      return;
    }
    const d = drag.current;
    drag.current = null;
    if (d?.kind !== "vfolder") return;
    const pos = m?.node === `v:${f.id}` ? m.pos : "into";
    const to = folderMoveTarget(vfolders, d.id, f.id, pos);
    if (!to) return;
    if (pos === "into") toggleV(f.id, true);
    props.onMoveVFolder(d.id, to.parentId, to.index);
  };

  const renderFolder = (n: TreeNode<VFolderRow>): ReactNode => {
    const f = n.row;
    if (vVisible && !vVisible.has(f.id)) return null;
    const locked = isLocked(locks, f.id);
    // A locked folder shows neither its count nor its children.
    const kids = locked ? [] : n.children;
    const expanded = kids.length > 0 && vIsOpen(f.id);
    const Pic = locked ? LockIcon : folderIcon(f.icon);
    const key = `v:${f.id}`;
    const mark = marker?.node === key ? marker.pos : null;
    const renamed = renaming?.kind === "vfolder" && renaming.id === f.id;
    return (
      <TreeRow
        key={f.id}
        kind="sb-folder"
        data={{ "data-vfolder": f.id }}
        depth={n.depth}
        active={here === key}
        mark={mark}
        draggable={renaming?.id !== f.id}
        caret={{ shown: kids.length > 0, open: expanded, onToggle: () => toggleV(f.id) }}
        icon={<Pic size={15} className="sb-icon" style={{ color: folderColor(f.color) }} />}
        name={f.name}
        rename={renamed ? { onDone: (text) => commitRename("vfolder", f.id, f.name, text), onCancel: () => setRenaming(null) } : null}
        count={!locked && count(f.itemCount)}
        handlers={{
          onClick: () => (locked ? setDialog({ kind: "unlock", id: f.id }) : navigate({ kind: "vfolder", id: f.id })),
          onDoubleClick: () => {
            if (props.doubleClick === "expand" && kids.length > 0) toggleV(f.id);
            else startRename("vfolder", f.id);
          },
          onContextMenu: (e) => openMenu(e, folderMenu(f), true),
          onKeyDown: (e) => onFolderKey(e, f),
          onDragStart: (e) => {
            drag.current = { kind: "vfolder", id: f.id };
            if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
            e.dataTransfer?.setData(VFOLDER_TYPE, String(f.id));
          },
          onDragEnd: () => {
            drag.current = null;
            setMarker(null);
          },
          onDragOver: (e) => onFolderDragOver(e, f),
          onDragLeave: () => setMarker((m) => (m?.node === key ? null : m)),
          onDrop: (e) => onFolderDrop(e, f),
        }}
      >
        {expanded && kids.map(renderFolder)}
      </TreeRow>
    );
  };

  // ---- smart folders ----

  const smIsOpen = (id: number) => filtering || open.smOpen.includes(id);
  const toggleSm = (id: number, on?: boolean) =>
    setOpen((s) => {
      const has = s.smOpen.includes(id);
      const want = on ?? !has;
      if (want === has) return s;
      return { ...s, smOpen: want ? [...s.smOpen, id] : s.smOpen.filter((x) => x !== id) };
    });

  const askDeleteSmart = (s: SmartFolderRow) =>
    confirm(
      s.isGroup ? t("sb.delGroup", { name: s.name }) : t("sb.delSmart", { name: s.name }),
      t("m.removeCollection"),
      () => props.onDeleteSmartFolder(s.id),
    );

  const newSmart = props.onNewSmartFolder;
  const editRules = props.onEditSmartRules;
  const smartMenu = (s: SmartFolderRow): MenuItem[] => {
    if (s.isGroup) {
      return [
        ...(newSmart
          ? [
              {
                label: t("m.newSmart"),
                onClick: () => {
                  toggleSm(s.id, true);
                  newSmart(s.id);
                },
              },
            ]
          : []),
        { label: t("sb.rename"), shortcut: caption("folder.rename"), onClick: () => startRename("smart", s.id) },
        { label: t("m.removeCollection"), shortcut: caption("delete"), onClick: () => askDeleteSmart(s) },
      ];
    }
    const qa = inQA("smart", s.id);
    return [
      { label: qa ? t("m.removeQA") : t("m.addQA"), onClick: () => props.onSetQuickAccess("smart", s.id, !qa) },
      { label: t("m.changeIcon"), onClick: () => setDialog({ kind: "smartIcon", id: s.id }) },
      ...(newSmart
        ? [{ label: t("m.newSmart"), shortcut: caption("smart.create"), onClick: () => newSmart(parentOf(smartFolders, s.id)) }]
        : []),
      { label: t("sb.rename"), shortcut: caption("folder.rename"), onClick: () => startRename("smart", s.id) },
      ...(editRules ? [{ label: t("m.editRules"), shortcut: caption("autoTag"), onClick: () => editRules(s.id) }] : []),
      { label: t("m.duplicate"), onClick: () => props.onDuplicateSmartFolder(s.id) },
      ...exportEntry("smart", s.id, s.name),
      ...driveEntry({ type: "smartFolder", id: s.id }, s.name),
      { sep: true },
      { label: t("m.removeCollection"), shortcut: caption("delete"), onClick: () => askDeleteSmart(s) },
    ];
  };

  const onSmartKey = (e: KeyboardEvent, s: SmartFolderRow) => {
    if (renaming?.kind === "smart" && renaming.id === s.id) return;
    const fixed = fixedSidebarKey(e.nativeEvent);
    const cmd = fixed ? null : matchCommand(e);
    let handled = true;
    if (fixed === "autoTag" && !s.isGroup && editRules) editRules(s.id);
    else if (fixed === "delete") askDeleteSmart(s);
    else if (cmd === "folder.rename") startRename("smart", s.id);
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const smartTarget = (dragged: number, target: SmartFolderRow, pos: DropPos) => {
    const d = smartFolders.find((r) => r.id === dragged);
    if (!d || d.id === target.id) return null;
    if (pos === "into") {
      if (!target.isGroup || d.isGroup) return null;
      return { parentId: target.id, index: siblingsOf(smartFolders, target.id).filter((r) => r.id !== d.id).length };
    }
    const parent = parentOf(smartFolders, target.id);
    if (d.isGroup && parent !== null) return null;
    const sibs = siblingsOf(smartFolders, parent).filter((r) => r.id !== d.id);
    return { parentId: parent, index: sibs.findIndex((r) => r.id === target.id) + (pos === "after" ? 1 : 0) };
  };

  const renderSmart = (n: TreeNode<SmartFolderRow>): ReactNode => {
    const s = n.row;
    if (smVisible && !smVisible.has(s.id)) return null;
    const key = `sf:${s.id}`;
    const expanded = s.isGroup && smIsOpen(s.id);
    const mark = marker?.node === key ? marker.pos : null;
    const renamed = renaming?.kind === "smart" && renaming.id === s.id;
    return (
      <TreeRow
        key={s.id}
        kind="sb-smart"
        data={{ "data-smart": s.id }}
        depth={n.depth}
        active={here === key}
        mark={mark}
        draggable={renaming?.id !== s.id}
        caret={{ shown: s.isGroup, open: expanded, onToggle: () => toggleSm(s.id) }}
        icon={smartRowIcon(s, smartIcons)}
        name={s.name}
        rename={renamed ? { onDone: (text) => commitRename("smart", s.id, s.name, text), onCancel: () => setRenaming(null) } : null}
        count={!s.isGroup && count(s.itemCount)}
        handlers={{
          onClick: () => (s.isGroup ? toggleSm(s.id) : navigate({ kind: "smart", id: s.id })),
          onDoubleClick: () => startRename("smart", s.id),
          onContextMenu: (e) => openMenu(e, smartMenu(s)),
          onKeyDown: (e) => onSmartKey(e, s),
          onDragStart: (e) => {
            drag.current = { kind: "smart", id: s.id };
            e.dataTransfer?.setData(SMART_TYPE, String(s.id));
          },
          onDragEnd: () => {
            drag.current = null;
            setMarker(null);
          },
          onDragOver: (e) => {
            const d = drag.current;
            if (d?.kind !== "smart") return;
            const dragged = smartFolders.find((r) => r.id === d.id);
            const r = e.currentTarget.getBoundingClientRect();
            const pos = smartDropPos(e.clientY - r.top, r.height, s.isGroup, !!dragged?.isGroup);
            if (!smartTarget(d.id, s, pos)) return setMarker(null);
            e.preventDefault();
            setMarker({ node: key, pos });
          },
          onDrop: (e) => {
            e.preventDefault();
            e.stopPropagation();
            const d = drag.current;
            const pos = marker?.node === key ? marker.pos : "after";
            setMarker(null);
            drag.current = null;
            if (d?.kind !== "smart") return;
            const to = smartTarget(d.id, s, pos);
            if (!to) return;
            if (pos === "into") toggleSm(s.id, true);
            props.onMoveSmartFolder(d.id, to.parentId, to.index);
          },
        }}
      >
        {expanded && n.children.map(renderSmart)}
      </TreeRow>
    );
  };

  // ---- quick access ----

  const qaCount = (q: QuickAccessEntry) =>
    q.kind === "smart" ? smartFolders.find((s) => s.id === q.id)?.itemCount : vfolderById(q.id)?.itemCount;
  const qaShown = quickAccess.filter((q) => nameMatches(q.name, filter));

  // ---- sources ----

  const dirKey = (id: number, rel: string) => `${id}:${rel}`;
  const sIsOpen = (id: number) => filtering || open.sOpen.includes(id);
  const toggleS = (id: number) =>
    setOpen((s) => ({ ...s, sOpen: s.sOpen.includes(id) ? s.sOpen.filter((x) => x !== id) : [...s.sOpen, id] }));

  const finalsOf = (f: FolderRow, rel: string | null): MenuState["finals"] =>
    props.onSendFinals ? { path: rel ? `${f.path.replace(/\/+$/, "")}/${rel}` : f.path, offline: !f.online } : undefined;

  const sourceMenu = (f: FolderRow, rel: string | null): MenuItem[] => {
    const offline = !f.online;
    const tip = offline ? t("sb.folderOffline") : undefined;
    const items: MenuItem[] = [
      { label: t("m.rescan"), disabled: offline, title: tip, onClick: () => props.onRescanSource(f.id) },
      {
        label: t("sb.reveal"),
        disabled: offline,
        title: tip,
        onClick: () => props.onRevealPath(rel ? `${f.path}/${rel}` : f.path),
      },
      // Sync XMP plugs in here.
    ];
    const name = rel ? rel.slice(rel.lastIndexOf("/") + 1) : sourceName(f);
    items.push(...driveEntry({ type: "folder", folderId: f.id, subPath: rel }, name, { disabled: offline, title: tip }));
    items.push(
      ...proofEntry({ type: "folder", folderId: f.id, subPath: rel }, name, rel ? `f:${f.id}/${rel}` : `f:${f.id}`, { disabled: offline, title: tip }),
    );
    const onAiCull = props.onAiCull;
    if (onAiCull) {
      items.push({ label: t("ai.menu"), onClick: () => onAiCull({ folderId: f.id, subDir: rel ?? "", name }) });
    }
    if (rel === null) {
      items.push(
        { sep: true },
        {
          label: t("m.removeFromLib"),
          onClick: () =>
            confirm(t("sb.removeSource", { name: sourceName(f) }), t("m.remove"), () => props.onRemoveSource(f.id)),
        },
      );
    }
    return items;
  };

  const sourceName = (f: FolderRow) => (f.kind === "bookmarks" ? t("bm.folder") : f.name);

  const sourceDrop = (f: FolderRow, rel: string | null, key: string) =>
    props.onDropItemsOnSource
      ? {
          onDragOver: (e: DragEvent) => {
            if (!hasType(e, ITEMS_TYPE)) return;
            e.preventDefault();
            if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
            setMarker({ node: key, pos: "into" });
          },
          onDragLeave: () => setMarker((m) => (m?.node === key ? null : m)),
          onDrop: (e: DragEvent) => {
            e.preventDefault();
            setMarker(null);
            const ids = dropIds(e);
            if (ids) props.onDropItemsOnSource?.(f.id, rel, ids);
          },
        }
      : {};

  const renderDir = (f: FolderRow, d: DirTreeNode, depth: number, visible: Set<string> | null): ReactNode => {
    if (visible && !visible.has(d.relPath)) return null;
    const key = dirKey(f.id, d.relPath);
    const expanded = d.children.length > 0 && (filtering || dirsOpen.has(key));
    const loc: Location = { kind: "folder", id: f.id, subPath: d.relPath };
    const active = here === locationKey(loc);
    return (
      <div key={key} className="sb-node">
        <div
          className={"sb-row sb-dir" + (active ? " active" : "") + (marker?.node === key ? " drop-into" : "")}
          data-dir={key}
          title={`${f.path}/${d.relPath}`}
          style={{ paddingLeft: 6 + depth * 14 }}
          onClick={() => navigate(loc)}
          onContextMenu={(e) => openMenu(e, sourceMenu(f, d.relPath), undefined, finalsOf(f, d.relPath))}
          {...sourceDrop(f, d.relPath, key)}
        >
          <Caret
            shown={d.children.length > 0}
            open={expanded}
            onToggle={() =>
              setDirsOpen((s) => {
                const next = new Set(s);
                if (next.has(key)) next.delete(key);
                else next.add(key);
                return next;
              })
            }
          />
          <FolderSimpleIcon size={15} className="sb-icon" />
          <span className="sb-name">{d.name}</span>
          {count(d.itemCount)}
        </div>
        {expanded && d.children.map((c) => renderDir(f, c, depth + 1, visible))}
      </div>
    );
  };

  const renderSource = (f: FolderRow): ReactNode => {
    const tree = trees.get(f.id);
    const visible = filtering && tree ? visibleDirs(tree, filter) : null;
    const matches = nameMatches(sourceName(f), filter);
    if (filtering && !matches && !(visible && visible.size > 0)) return null;
    const hasKids = tree ? tree.children.length > 0 : true;
    const expanded = sIsOpen(f.id) && !!tree && tree.children.length > 0;
    const key = `f:${f.id}`;
    const Pic = f.kind === "bookmarks" ? BookmarkSimpleIcon : f.online ? HardDriveIcon : CloudSlashIcon;
    return (
      <div key={f.id} className="sb-node">
        <div
          className={
            "sb-row sb-source" +
            (here === key ? " active" : "") +
            (f.online ? "" : " offline") +
            (marker?.node === key ? " drop-into" : "")
          }
          data-source={f.id}
          title={f.online ? f.path : `${f.path} (${t("sb.offline")})`}
          onClick={() => navigate({ kind: "folder", id: f.id })}
          onContextMenu={(e) => openMenu(e, sourceMenu(f, null), undefined, finalsOf(f, null))}
          {...sourceDrop(f, null, key)}
        >
          <Caret shown={hasKids} open={expanded} onToggle={() => toggleS(f.id)} />
          <Pic size={15} className="sb-icon" />
          <span className="sb-name">{sourceName(f)}</span>
          {count(f.itemCount)}
        </div>
        {expanded && tree && tree.children.map((c) => renderDir(f, c, 1, visible))}
      </div>
    );
  };

  // ---- menus of the header and the empty area ----

  const createMenu: MenuItem[] = [
    { label: t("sb.newFolder"), shortcut: caption("folder.create"), onClick: () => createVFolder(null) },
    ...(newSmart ? [{ label: t("m.newSmart"), shortcut: caption("smart.create"), onClick: () => newSmart(null) }] : []),
    { label: t("m.newGroup"), onClick: () => props.onNewSmartGroup() },
  ];
  const addMenu = (): MenuItem[] => {
    const items: MenuItem[] = [...createMenu, { sep: true }, { label: t("m.importFolders"), onClick: props.onAddSource }];
    const find = props.onFindDuplicates;
    if (find) {
      items.push({
        label: t("m.findDup"),
        items: [
          { label: t("m.scanAll"), onClick: () => find("all") },
          { label: t("m.scanList"), onClick: () => find("list") },
          { label: t("m.scanSel"), onClick: () => find("selected") },
        ],
      });
    }
    return items;
  };
  const systemMenu = (): MenuItem[] =>
    SHOWN_SYSTEM_ENTRIES.filter((k) => k !== "trash").map((k) => ({
      label: t(systemLabelKey(k)),
      checked: !hidden.includes(k),
      disabled: k === "all" || k === "allTags",
      onClick: () => props.onToggleHidden(k),
    }));

  // ---- resizing ----

  const startResize = (e: MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startW = props.width;
    const move = (ev: globalThis.MouseEvent) => props.onWidthChange(clampSidebarWidth(startW + ev.clientX - startX));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const dialogFolder = dialog && "id" in dialog && dialog.kind !== "smartIcon" ? vfolderById(dialog.id) : undefined;
  const dialogSmart = dialog?.kind === "smartIcon" ? smartFolders.find((r) => r.id === dialog.id) : undefined;
  const nSmart = smartCount(smartFolders);

  return (
    <aside className="sidebar" style={{ width: clampSidebarWidth(props.width) }}>
      <div className="sb-header" data-drag-region>
        {props.headerExtra}
        <button type="button" className="sb-tool" title={t("sb.add")} aria-label={t("sb.add")} onClick={(e) => openMenu(e, addMenu())}>
          <PlusIcon size={15} />
        </button>
        {props.onGoToFolder && (
          <button type="button" className="sb-tool" title={t("sb.goto")} aria-label={t("sb.goto")} onClick={props.onGoToFolder}>
            <ArrowSquareOutIcon size={15} />
          </button>
        )}
        <button type="button" className="sb-tool" title={t("sb.toggle")} aria-label={t("sb.toggle")} onClick={props.onHideSidebar}>
          <SidebarSimpleIcon size={15} />
        </button>
      </div>

      <div className="sb-library-wrap">
        <button type="button" className="sb-library" title={t("sb.switchLib")} onClick={() => setLibMenuOpen((o) => !o)}>
          <span className="sb-logo" aria-hidden>
            M
          </span>
          <span className="sb-library-name">{props.libraryName}</span>
          <CaretDownIcon size={11} />
        </button>
        {libMenuOpen && (
          <LibraryMenu
            onClose={() => setLibMenuOpen(false)}
            onAskDelete={(lib) =>
              confirm(t("sb.delLibrary", { name: lib.name }), t("sb.delLibraryOk"), () =>
                props.onDeleteLibrary(lib.path, lib.name),
              )
            }
            onOpenPreferences={props.onOpenPreferences}
            onOpenMerge={props.onOpenMerge}
            onOpenSwitch={() => setDialog({ kind: "switchLib" })}
            emptyCache={emptyCache}
            toast={props.toast}
          />
        )}
      </div>

      <div
        className="sb-scroll"
        onContextMenu={(e) => openMenu(e, createMenu)}
      >
        <div className="sb-section sb-system">
          {SHOWN_SYSTEM_ENTRIES.filter((k) => !hidden.includes(k) || k === "all" || k === "allTags").map((k) => {
            const loc = systemLocation(k);
            const Pic = SYSTEM_ICONS[k];
            return (
              <div
                key={k}
                className={"sb-row sb-sys" + (here === locationKey(loc) ? " active" : "")}
                data-system={k}
                onClick={() => navigate(loc)}
                onContextMenu={(e) => (k === "trash" ? (e.preventDefault(), e.stopPropagation()) : openMenu(e, systemMenu()))}
              >
                <Pic size={15} className="sb-icon" />
                <span className="sb-name">{t(systemLabelKey(k))}</span>
                {count(systemCount(k, counts))}
              </div>
            );
          })}
        </div>

        {!hidden.includes("quickAccess") && quickAccess.length > 0 && (!filtering || qaShown.length > 0) && (
          <div className="sb-section sb-qa">
            <div className="sb-head" onClick={() => setQaOpen((o) => !o)}>
              <Caret shown open={qaOpen} onToggle={() => setQaOpen((o) => !o)} />
              <span className="sb-head-title">{t("sb.qa", { n: quickAccess.length })}</span>
            </div>
            {(qaOpen || filtering) &&
              qaShown.map((q) => {
                const index = quickAccess.indexOf(q);
                const loc: Location = q.kind === "smart" ? { kind: "smart", id: q.id } : { kind: "vfolder", id: q.id };
                const key = `q:${index}`;
                const Pic = folderIcon((q.kind === "smart" ? smartIcons[String(q.id)] : undefined) ?? q.icon);
                const mark = marker?.node === key ? marker.pos : null;
                return (
                  <div
                    key={`${q.kind}:${q.id}`}
                    className={"sb-row sb-quick" + (here === locationKey(loc) ? " active" : "") + (mark ? ` drop-${mark}` : "")}
                    data-quick={`${q.kind}:${q.id}`}
                    draggable
                    onClick={() => navigate(loc)}
                    onContextMenu={(e) =>
                      openMenu(e, [
                        {
                          label: t("m.removeQA"),
                          onClick: () => props.onSetQuickAccess(q.kind === "smart" ? "smart" : "vfolder", q.id, false),
                        },
                      ])
                    }
                    onDragStart={(e) => {
                      drag.current = { kind: "quick", index };
                      e.dataTransfer?.setData(QUICK_TYPE, String(index));
                    }}
                    onDragEnd={() => {
                      drag.current = null;
                      setMarker(null);
                    }}
                    onDragOver={(e) => {
                      if (drag.current?.kind !== "quick") return;
                      e.preventDefault();
                      const r = e.currentTarget.getBoundingClientRect();
                      setMarker({ node: key, pos: e.clientY - r.top < r.height / 2 ? "before" : "after" });
                    }}
                    onDrop={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      const d = drag.current;
                      const pos = marker?.node === key && marker.pos === "before" ? "before" : "after";
                      drag.current = null;
                      setMarker(null);
                      if (d?.kind !== "quick" || d.index === index) return;
                      props.onReorderQuickAccess(reorderList(quickAccess, d.index, index, pos));
                    }}
                  >
                    {q.kind === "smart" && !q.icon ? (
                      <LightningIcon size={15} className="sb-icon" style={{ color: folderColor(q.color) }} />
                    ) : (
                      <Pic size={15} className="sb-icon" style={{ color: folderColor(q.color) }} />
                    )}
                    <span className="sb-name">{q.name}</span>
                    {count(qaCount(q))}
                  </div>
                );
              })}
          </div>
        )}

        {!hidden.includes("smartFolders") && (!filtering || (smVisible?.size ?? 0) > 0) && (
          <div
            className="sb-section sb-smarts"
            onDragOver={(e) => {
              if (drag.current?.kind === "smart") e.preventDefault();
            }}
            onDrop={(e) => {
              const d = drag.current;
              if (d?.kind !== "smart") return;
              e.preventDefault();
              drag.current = null;
              setMarker(null);
              const top = siblingsOf(smartFolders, null).filter((r) => r.id !== d.id);
              props.onMoveSmartFolder(d.id, null, top.length);
            }}
          >
            <div className="sb-head">
              <span className="sb-head-title">{t("sb.smartFolders", { n: nSmart })}</span>
              <button
                type="button"
                className="sb-head-btn"
                aria-label={t("m.newSmart")}
                title={t("m.newSmart")}
                onClick={(e) => openMenu(e, createMenu.slice(1))}
              >
                <PlusIcon size={13} />
              </button>
            </div>
            {smTree.map(renderSmart)}
          </div>
        )}

        {!hidden.includes("folders") && (!filtering || (vVisible?.size ?? 0) > 0) && (
          <div className="sb-section sb-folders">
            <div
              className={"sb-head" + (marker?.node === "folders-head" ? " drop-into" : "")}
              onDragOver={(e) => {
                if (drag.current?.kind !== "vfolder") return;
                e.preventDefault();
                setMarker({ node: "folders-head", pos: "into" });
              }}
              onDragLeave={() => setMarker((m) => (m?.node === "folders-head" ? null : m))}
              onDrop={(e) => {
                const d = drag.current;
                if (d?.kind !== "vfolder") return;
                e.preventDefault();
                drag.current = null;
                setMarker(null);
                const top = siblingsOf(vfolders, null).filter((r) => r.id !== d.id);
                props.onMoveVFolder(d.id, null, top.length);
              }}
            >
              <span className="sb-head-title">{t("sb.folders", { n: vfolders.length })}</span>
              <button
                type="button"
                className="sb-head-btn"
                aria-label={t("sb.newFolder")}
                title={t("sb.newFolder")}
                onClick={() => createVFolder(null)}
              >
                <PlusIcon size={13} />
              </button>
            </div>
            {vTree.map(renderFolder)}
          </div>
        )}

        <div className="sb-section sb-sources">
          <div className="sb-head">
            <span className="sb-head-title">{t("sb.sources", { n: folders.length })}</span>
            <button
              type="button"
              className="sb-head-btn"
              aria-label={t("sb.addSource")}
              title={t("sb.addSource")}
              onClick={props.onAddSource}
            >
              <PlusIcon size={13} />
            </button>
          </div>
          {folders.map(renderSource)}
        </div>
      </div>

      <div className="sb-footer">
        <FunnelIcon size={13} className="sb-icon" />
        <input
          className="sb-filter"
          value={filter}
          placeholder={t("sb.filter")}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") {
              setFilter("");
              e.currentTarget.blur();
            }
          }}
        />
      </div>

      <div className="sb-resize" onMouseDown={startResize} role="separator" aria-orientation="vertical" />

      {menu && (
        <ContextMenu
          items={withFinals(menu)}
          x={menu.x}
          y={menu.y}
          searchable={menu.searchable}
          onClose={() => setMenu(null)}
        />
      )}
      {dialog?.kind === "confirm" && (
        <ConfirmDialog text={dialog.text} verb={dialog.verb} onConfirm={dialog.run} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "move" && dialogFolder && (
        <MoveDialog
          folder={dialogFolder}
          vfolders={vfolders}
          onClose={() => setDialog(null)}
          onMove={(parentId) => {
            setDialog(null);
            if (parentId !== null) toggleV(parentId, true);
            const kids = siblingsOf(vfolders, parentId).filter((r) => r.id !== dialogFolder.id);
            props.onMoveVFolder(dialogFolder.id, parentId, kids.length);
          }}
        />
      )}
      {dialog?.kind === "autoTag" && dialogFolder && (
        <AutoTagDialog
          folder={dialogFolder}
          onClose={() => setDialog(null)}
          onSave={(tags) => props.onSetVFolderProps(dialogFolder.id, { autoTags: tags })}
        />
      )}
      {dialog?.kind === "unlock" && dialogFolder && (
        <UnlockDialog
          folder={dialogFolder}
          hint={locks.get(dialogFolder.id)?.hint ?? ""}
          onClose={() => setDialog(null)}
          onUnlocked={() => {
            setDialog(null);
            rereadLocks();
            navigate({ kind: "vfolder", id: dialogFolder.id });
          }}
        />
      )}
      {dialog?.kind === "lock" && dialogFolder && (
        <PasswordDialog
          mode={dialog.mode}
          hint={locks.get(dialogFolder.id)?.hint ?? ""}
          title={`${t("pw.password")} · ${dialogFolder.name}`}
          submit={({ old, password, hint }) =>
            dialog.mode === "new"
              ? setFolderLock(dialogFolder.id, password, hint, null)
              : dialog.mode === "change"
                ? setFolderLock(dialogFolder.id, password, hint, old)
                : removeFolderLock(dialogFolder.id, old)
          }
          done={() => {
            const mode = dialog.mode;
            setDialog(null);
            rereadLocks();
            if (mode === "new") {
              const at = location.kind === "vfolder" ? location.id : null;
              if (at !== null && subtreeIds(vfolders, dialogFolder.id).has(at)) navigate({ kind: "all" });
            }
            props.toast(
              mode === "new"
                ? t("fl.setToast", { name: dialogFolder.name })
                : mode === "change"
                  ? t("pw.changed")
                  : t("fl.removedToast", { name: dialogFolder.name }),
            );
          }}
          close={() => setDialog(null)}
        />
      )}
      {dialog?.kind === "smartIcon" && dialogSmart && (
        <IconPicker
          name={dialogSmart.name}
          icon={smartIcons[String(dialogSmart.id)]}
          onClose={() => setDialog(null)}
          onPick={(icon) => setSmartIcon(dialogSmart.id, icon)}
        />
      )}
      {dialog?.kind === "switchLib" && <SwitchLibraryDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === "icon" && dialogFolder && (
        <IconPicker
          name={dialogFolder.name}
          icon={dialogFolder.icon}
          onClose={() => setDialog(null)}
          onPick={(icon) => props.onSetVFolderProps(dialogFolder.id, { icon })}
        />
      )}
    </aside>
  );
}

/** A smart folder's own icon, else the plain smart-folder icon; unknown names show the folder. */
function smartIconOf(icons: Readonly<Record<string, string>>, id: number): Icon {
  const name = icons[String(id)];
  return name === undefined ? LightningIcon : folderIcon(name);
}

function smartRowIcon(s: SmartFolderRow, icons: Readonly<Record<string, string>>): ReactNode {
  const Pic = s.isGroup ? FolderSimpleIcon : smartIconOf(icons, s.id);
  return <Pic size={15} className="sb-icon" />;
}

function Caret({ shown, open, onToggle }: { shown: boolean; open: boolean; onToggle: () => void }) {
  if (!shown) return <span className="sb-caret" />;
  return (
    <span
      className="sb-caret"
      role="button"
      aria-expanded={open}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {open ? <CaretDownIcon size={10} /> : <CaretRightIcon size={10} />}
    </span>
  );
}

type RowHandlers = Pick<
  HTMLAttributes<HTMLDivElement>,
  "onClick" | "onDoubleClick" | "onContextMenu" | "onKeyDown" | "onDragStart" | "onDragEnd" | "onDragOver" | "onDragLeave" | "onDrop"
>;

interface TreeRowProps {
  /** The row's own class: "sb-folder" or "sb-smart". */
  kind: string;
  /** The attribute that names the row's folder. */
  data: Record<`data-${string}`, number>;
  depth: number;
  active: boolean;
  mark: DropPos | null;
  draggable: boolean;
  caret: { shown: boolean; open: boolean; onToggle: () => void };
  icon: ReactNode;
  name: string;
  /** While the row is renamed, where the field's answer goes. */
  rename: { onDone: (text: string) => void; onCancel: () => void } | null;
  count: ReactNode;
  handlers: RowHandlers;
  /** The open row's children. */
  children?: ReactNode;
}

/** A row of the virtual-folder and smart-folder trees, with its children below it. */
function TreeRow(p: TreeRowProps) {
  return (
    <div className="sb-node">
      <div
        className={`sb-row ${p.kind}` + (p.active ? " active" : "") + (p.mark ? ` drop-${p.mark}` : "")}
        {...p.data}
        tabIndex={0}
        draggable={p.draggable}
        style={{ paddingLeft: 6 + p.depth * 14 }}
        {...p.handlers}
      >
        <Caret shown={p.caret.shown} open={p.caret.open} onToggle={p.caret.onToggle} />
        {p.icon}
        {p.rename ? (
          <RenameField initial={p.name} onDone={p.rename.onDone} onCancel={p.rename.onCancel} />
        ) : (
          <span className="sb-name">{p.name}</span>
        )}
        {p.count}
      </div>
      {p.children}
    </div>
  );
}

interface RenameFieldProps {
  initial: string;
  onDone: (text: string) => void;
  onCancel: () => void;
}

/** Enter or leaving the field commits, Escape cancels; one answer only. */
function RenameField({ initial, onDone, onCancel }: RenameFieldProps) {
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onDone(text);
    else onCancel();
  };
  return (
    <input
      className="sb-rename"
      autoFocus
      value={text}
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key !== "Enter" && e.key !== "Escape") return;
        // Keys go on with the row, which the field's removal would otherwise leave unfocused.
        const row = e.currentTarget.closest<HTMLElement>(".sb-row");
        finish(e.key === "Enter");
        row?.focus();
      }}
      onBlur={() => finish(true)}
    />
  );
}
