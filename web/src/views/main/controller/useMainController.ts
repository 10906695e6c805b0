// The main window's shared state and everything that changes it: the
// children receive slices of what this hook returns and call back into it.
// The state lives here; what changes it is composed from the hooks beside
// this file: the sidebar's data, the selection and views, edits with undo,
// item operations, shortcut commands and the back end's events.
// The build runs no React compiler, so the callbacks here are memoised by hand
// and the compiler's view of their dependencies does not apply.
/* eslint-disable react-hooks/preserve-manual-memoization */
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type RefObject } from "react";
import { getLibraryKey, getLibraryName } from "../../../api/client";
import type { FolderRow, ItemQuery, ItemRow, LibraryListEntry, QuickAccessEntry, VFolderRow } from "../../../api/generated/commands";
import type { CommandId, MenuKeyId, WindowHost } from "../model/commands";
import { translate, useTranslate } from "../../../i18n";
import { useUiSettings, type UiPatch } from "../../../settings/uiStore";
import { clampZoom, saveZoomForLocation, stepZoom, zoomForLocation, type UiSettings } from "../../../settings/uiSettings";
import type { Action } from "../../actions/actionsModel";
import { useVerdictIndex, type VerdictIndexApi } from "../cull/useVerdictIndex";
import { activeFilterCount, newColorCond, type FilterPatch, type FilterState } from "../model/filterModel";
import { useItemList, type ItemListState } from "../model/loader";
import { totalSizeOf } from "../model/itemList";
import {
  canGoBack,
  canGoForward,
  emptyTextKey,
  inspectorTotalCount,
  locationKey,
  newRandomSeed,
  scopeOf,
  searchDebounceMs,
  viewTitle,
  type Location,
  TotalSizeMemo,
  type SystemKey,
} from "../model/location";
import { useToasts, type ToastsApi } from "../model/toasts";
import { UndoManager } from "../model/undo";
import type { ItemGridHandle } from "../grid/ItemGrid";
import { columnZoomStep } from "../grid/layout";
import { setThumbBgLibrary } from "../grid/thumbBg";
import { buildItemQuery } from "./query";
import type { SidebarData } from "../model/sidebarData";
import { browseReducer, initialBrowseState, locationOf, type BrowseState } from "./state";
import { readLastVFolder, readSearchFields, writeSearchFields } from "./storage";
import { useMainDialogs, type DialogsApi } from "./dialogs";
import { targetsOf, type LiveState } from "./live";
import { useAppEvents, type ScanningEntry, type WarmUp } from "./useAppEvents";
import { useEdits } from "./useEdits";
import { useItemOperations, type CopyAsk } from "./useItemOperations";
import { useSelection, type Review } from "./useSelection";
import { useShortcutCommands, type SettingsOpener } from "./useShortcutCommands";
import { useOtherLibraries } from "../sidebar/libraryDialogs";
import type { PeripheryDialog, ViewHandle } from "./types";
import { useSidebarData, useSidebarOperations } from "./useSidebarData";
import type { PluginController } from "../model/pluginController";
import { pluginSelectionOf, shellPluginApi, usePluginController, usePluginsLive } from "../model/usePlugins";

export { EVENT_RELOAD_MS, OUTSIDE_EDITORS, type ScanningEntry, type WarmUp } from "./useAppEvents";
export type { CopyAsk } from "./useItemOperations";
export type { Review } from "./useSelection";
export const STATUS_ERROR_MS = 6000;

/** The dialogs of the window's periphery; each keeps what it was opened with. */
export interface FilterOpenSignal {
  section: string;
  count: number;
}

export type GridHandle = ItemGridHandle;

export interface MainController {
  t: (key: string, params?: Readonly<Record<string, unknown>>) => string;
  settings: UiSettings;
  updateSettings: (patch: UiPatch) => void;
  browse: BrowseState;
  location: Location;
  locKey: string;
  title: string;
  canBack: boolean;
  canForward: boolean;
  sidebar: SidebarData;
  libraryName: string;
  refreshKey: number;
  resetKey: number;
  detailKey: number;
  query: ItemQuery | null;
  list: ItemListState;
  filterCount: number;
  filterSignal: FilterOpenSignal;
  searchFields: string[];
  scanning: ScanningEntry | null;
  scanningIds: ReadonlySet<number>;
  warm: WarmUp | null;
  statusError: string | null;
  emptyText: string | null;
  totals: { count: number; size: number; ready: boolean };
  toasts: ToastsApi;
  undo: UndoManager;
  lastVFolder: number | null;
  copiedTags: string[];
  renameSignal: number;
  tagSignal: number;

  navigate: (to: Location) => void;
  goBack: () => void;
  goForward: () => void;
  setSearchInput: (text: string) => void;
  setSearchFields: (fields: string[]) => void;
  patchFilter: (p: FilterPatch) => void;
  setFilter: (s: FilterState) => void;
  clearFilter: () => void;
  toggleFilterLock: () => void;
  openFilterSection: (section: string) => void;
  refreshSidebarNow: () => void;
  reloadList: () => void;
  reloadAll: () => void;
  setZoom: (z: number) => void;
  zoomStep: (dir: number) => void;

  targets: () => number[];
  /** The targets as this render sees them (menus drawn now). */
  targetsNow: number[];
  rowOf: (id: number) => ItemRow | null;
  select: (ids: Iterable<number>, anchor?: number | null, focus?: number | null) => void;
  clickItem: (index: number, mods: { shift: boolean; mod: boolean }) => void;
  boxSelect: (ids: Iterable<number>, item?: number | null) => void;
  contextItem: (id: number) => void;
  dragIds: (id: number) => number[];
  backgroundClick: () => void;
  openViewer: (id: number) => void;
  doubleClick: (id: number) => void;
  openQuick: (id: number) => void;
  closeViewer: () => void;
  closeQuick: () => void;
  stepView: (delta: 1 | -1) => void;
  /** Compare or cull over the window, when open. */
  review: Review | null;
  openCompare: (ids: number[]) => void;
  openCull: () => void;
  openPresentation: () => void;
  closeReview: () => void;
  /** Runs a stored action on the targets. */
  runAction: (action: Action) => void;
  revealIds: (ids: number[]) => void;

  rate: (ids: number[], rating: number) => void;
  label: (ids: number[], color: string) => void;
  setTitleOf: (id: number, title: string | null) => void;
  setNote: (ids: number[], note: string) => void;
  setUrl: (ids: number[], url: string) => void;
  openLink: (url: string) => void;
  findColor: (rgb: [number, number, number]) => void;
  addTagsTo: (ids: number[], names: string[]) => void;
  removeTagsFrom: (ids: number[], names: string[]) => void;
  addToVFolder: (folderId: number, ids: number[], name?: string) => void;
  removeFromVFolder: (folderId: number, ids: number[]) => void;
  runUndo: (redo: boolean) => void;

  trash: (ids: number[]) => void;
  restore: (ids: number[]) => void;
  copyTags: (ids: number[]) => void;
  pasteTags: (ids: number[]) => void;
  copyPaths: (ids: number[]) => void;
  /** The distinct folders of the items, one a line. */
  copyFolderPaths: (ids: number[]) => void;
  /** The items' files, for a paste in the file manager. */
  copyFiles: (ids: number[]) => void;
  reveal: (ids: number[]) => void;
  openDefaultApp: (ids: number[]) => void;
  openNewWindow: (ids: number[]) => void;
  pin: (ids: number[]) => void;
  refreshThumbs: (ids: number[]) => void;
  newFolderWith: (ids: number[]) => void;
  selectAll: () => void;

  addSourceFolder: () => void;
  removeSourceFolder: (id: number) => void;
  rescanSourceFolder: (id: number) => void;
  /** Syncs the folder's XMP sidecars with the library, telling how it went. */
  syncXmpOfFolder: (id: number) => void;
  /** The toolbar's Refresh: rescans the folder or the whole library shown, then reloads. */
  rescanLocation: () => void;
  revealSourceFolder: (folder: FolderRow, subPath?: string | null) => void;
  createVFolderIn: (parentId: number | null) => Promise<number | null>;
  deleteVFolderNow: (id: number) => void;
  renameVFolderNow: (id: number, name: string) => void;
  moveVFolderNow: (id: number, parentId: number | null, index: number) => void;
  sortVFoldersNow: (parentId: number | null, recursive: boolean, asc: boolean) => void;
  duplicateVFolderNow: (id: number) => void;

  askRename: () => void;
  askAddTag: () => void;
  libraryMenuSignal: number;
  /** Outside editors that answered the start-up probe ("captureOne", "photoshop"). */
  outsideEditors: string[];
  newFolderSignal: number;
  patchVFolder: (id: number, props: Partial<VFolderRow>) => void;
  toggleSubfolders: () => void;
  setQuickAccessShown: (entries: QuickAccessEntry[]) => void;
  revealAnyPath: (path: string) => void;
  periphery: PeripheryDialog | null;
  openPeriphery: (d: PeripheryDialog | null) => void;
  /** The libraries other than the open one, for "Add to Other Library". */
  otherLibraries: readonly LibraryListEntry[];
  copyAsk: CopyAsk | null;
  askCopyInto: (folderId: number, subPath: string | null, ids: number[]) => void;
  confirmCopy: () => void;
  cancelCopy: () => void;
  /** Carries out a row of the command table, as its key would. */
  runCommand: (id: CommandId | MenuKeyId) => boolean;
  /** What the rows of the command table act through; a menu entry runs its row on its own items with it. */
  commands: WindowHost;
  /** The export, conversion and colour-settings dialogs. */
  dialogs: DialogsApi;
  /** Culling verdicts of the current place, for the AI facet. */
  verdicts: VerdictIndexApi;
  /** The plugin controller the toolbar, the inspector, the viewer and the item menu share. */
  plugins: PluginController;
}

const EMPTY_SET: ReadonlySet<number> = new Set();

function systemLabel(key: SystemKey): string {
  return translate(`sys.${key}`);
}

/** The handles the window's children fill in; the view owns them. */
export interface MainRefs {
  gridRef: RefObject<GridHandle | null>;
  viewRef: RefObject<ViewHandle | null>;
  searchRef: RefObject<HTMLInputElement | null>;
  /** Opens the main window's own dialogs; true when it took the call. */
  dialogRef?: RefObject<SettingsOpener | null>;
}

export function useMainController({ gridRef, viewRef, searchRef, dialogRef }: MainRefs): MainController {
  const t = useTranslate();
  const [settings, updateSettings] = useUiSettings();
  const [browse, dispatch] = useReducer(browseReducer, undefined, initialBrowseState);
  const location = locationOf(browse);
  const locKey = locationKey(location);
  // The key and name are usually in before the first render (learned beside the lock status):
  // taking them now spares the whole window a render in its first frames, when the answer of
  // its own list_libraries comes in.
  const [libraryName, setLibraryName] = useState(() => {
    const key = getLibraryKey();
    if (key) setThumbBgLibrary(key);
    return getLibraryName() ?? "Marlun";
  });
  const [refreshKey, setRefreshKey] = useState(0);
  const [resetKey, setResetKey] = useState(0);
  const [detailKey, setDetailKey] = useState(0);
  const [searchFields, setSearchFieldsState] = useState<string[]>(readSearchFields);
  const [filterSignal, setFilterSignal] = useState<FilterOpenSignal>({ section: "tags", count: 0 });
  const [statusError, setStatusError] = useState<string | null>(null);
  const [lastVFolder, setLastVFolder] = useState<number | null>(readLastVFolder);
  const [copiedTags, setCopiedTags] = useState<string[]>([]);
  const [renameSignal, setRenameSignal] = useState(0);
  const [tagSignal, setTagSignal] = useState(0);
  const [libraryMenuSignal, setLibraryMenuSignal] = useState(0);
  const [newFolderSignal, setNewFolderSignal] = useState(0);
  const [periphery, openPeriphery] = useState<PeripheryDialog | null>(null);
  const otherLibraries = useOtherLibraries(resetKey);
  const toasts = useToasts();
  const dialogs = useMainDialogs(toasts);
  const { openExport } = dialogs;
  const [undo] = useState(() => new UndoManager());

  // ---- sidebar ----
  const { sidebar, setSidebar, refreshSidebarNow } = useSidebarData();

  const reloadList = useCallback(() => setRefreshKey((k) => k + 1), []);
  const reloadAll = useCallback(() => {
    refreshSidebarNow();
    setRefreshKey((k) => k + 1);
    setDetailKey((k) => k + 1);
  }, [refreshSidebarNow]);

  // ---- query and list ----
  // The location is known by its key.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const scope = useMemo(() => scopeOf(location, browse.seed), [locKey, browse.seed]);
  const aiWanted = browse.filter.aiInc.length > 0 || browse.filter.aiExc.length > 0;
  const verdicts = useVerdictIndex(scope, sidebar.folders, aiWanted, resetKey);
  // Only an AI condition reads the index; loading it for the counts leaves the query as it is.
  const verdictIndex = aiWanted ? verdicts.index : null;
  const query = useMemo(
    () =>
      buildItemQuery({
        scope,
        filter: browse.filter,
        search: browse.search,
        searchFields,
        hideKinds: settings.hideKinds,
        sort: settings.sort,
        asc: settings.asc,
        verdicts: verdictIndex,
      }),
    [scope, browse.filter, browse.search, searchFields, settings.hideKinds, settings.sort, settings.asc, verdictIndex],
  );
  const list = useItemList(query, refreshKey, resetKey);

  // Search debounce: a short wait for small lists.
  const totalRef = useRef(0);
  useLayoutEffect(() => {
    totalRef.current = list.total;
  }, [list.total]);
  useEffect(() => {
    if (browse.searchInput.trim() === browse.search) return;
    const timer = setTimeout(() => dispatch({ type: "commitSearch" }), searchDebounceMs(totalRef.current));
    return () => clearTimeout(timer);
  }, [browse.searchInput, browse.search]);

  // ---- live view of the state for callbacks that outlive a render ----
  const live = useRef<LiveState>({ browse, list, settings, sidebar, location, query, lastVFolder, copiedTags });
  useLayoutEffect(() => {
    live.current = { browse, list, settings, sidebar, location, query, lastVFolder, copiedTags };
  });

  const rowOf = useCallback((id: number): ItemRow | null => {
    const l = live.current.list.items;
    const i = l.indexOf(id);
    return i < 0 ? null : l.at(i);
  }, []);

  const targets = useCallback(() => targetsOf(live.current.browse, live.current.list.items), []);
  const pluginSelection = useCallback(() => pluginSelectionOf(live.current.browse), []);
  const plugins = usePluginController((text) => toasts.show(text), targets, shellPluginApi, pluginSelection);
  const pluginsLive = usePluginsLive(plugins);

  // ---- zoom ----
  useEffect(() => {
    const z = zoomForLocation(locKey);
    if (z !== undefined) updateSettings({ zoom: z });
  }, [locKey, updateSettings]);

  const setZoom = useCallback(
    (z: number) => {
      const zoom = clampZoom(z);
      updateSettings({ zoom });
      saveZoomForLocation(locationKey(live.current.location), zoom);
    },
    [updateSettings],
  );
  const zoomStep = useCallback(
    (dir: number) => {
      const s = live.current.settings;
      if (s.layout === "waterfall" || s.layout === "grid") {
        // A grid not yet laid out counts as 1000 pixels wide.
        const width = gridRef.current?.element?.clientWidth || 1000;
        setZoom(columnZoomStep(width, s.zoom, dir));
      } else setZoom(stepZoom(s.zoom, dir));
    },
    [gridRef, setZoom],
  );

  // ---- navigation ----
  const navigate = useCallback((to: Location) => {
    dispatch({ type: "navigate", to, seed: newRandomSeed() });
  }, []);
  const goBack = useCallback(() => dispatch({ type: "historyStep", step: -1 }), []);
  const goForward = useCallback(() => dispatch({ type: "historyStep", step: 1 }), []);

  // ---- selection and views ----
  const views = useSelection({ live, dispatch, gridRef, toasts, refreshSidebarNow, browse, list });

  // ---- edits ----
  const edits = useEdits({ live, rowOf, undo, toasts, reloadAll, setDetailKey, setLastVFolder });

  // ---- item operations ----
  const items = useItemOperations({
    live,
    dispatch,
    rowOf,
    targets,
    undo,
    toasts,
    reloadAll,
    reloadList,
    addTagsTo: edits.addTagsTo,
    addToVFolder: edits.addToVFolder,
    setCopiedTags,
  });

  // ---- the status line's error: shown for a while ----
  const statusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showStatusError = useCallback((text: string) => {
    setStatusError(text);
    if (statusTimer.current !== null) clearTimeout(statusTimer.current);
    statusTimer.current = setTimeout(() => setStatusError(null), STATUS_ERROR_MS);
  }, []);
  useEffect(
    () => () => {
      if (statusTimer.current !== null) clearTimeout(statusTimer.current);
    },
    [],
  );

  // ---- sidebar operations ----
  const folders = useSidebarOperations({
    live,
    toasts,
    undo,
    navigate,
    reloadAll,
    refreshSidebarNow,
    setSidebar,
    setRefreshKey,
    showStatusError,
  });

  // ---- filter and search ----
  const setSearchInput = useCallback((text: string) => dispatch({ type: "searchInput", text }), []);
  const setSearchFields = useCallback((fields: string[]) => {
    if (fields.length === 0) return;
    writeSearchFields(fields);
    setSearchFieldsState(fields);
  }, []);
  const patchFilter = useCallback((patch: FilterPatch) => dispatch({ type: "filter", patch }), []);
  const setFilter = useCallback((state: FilterState) => dispatch({ type: "filterSet", state }), []);
  const clearFilter = useCallback(() => dispatch({ type: "filterClear" }), []);
  const toggleFilterLock = useCallback(() => dispatch({ type: "filterLock" }), []);
  const openFilterSection = useCallback(
    (section: string) => {
      if (!live.current.settings.filterOpen) updateSettings({ filterOpen: true });
      setFilterSignal((s) => ({ section, count: s.count + 1 }));
    },
    [updateSettings],
  );

  const findColor = useCallback(
    (rgb: [number, number, number]) => {
      const colors = live.current.browse.filter.colors;
      dispatch({ type: "filter", patch: { colors: [...colors, newColorCond(colors, rgb)] } });
      openFilterSection("color");
    },
    [openFilterSection],
  );

  const askRename = useCallback(() => {
    updateSettings({ showInspector: true });
    setRenameSignal((n) => n + 1);
  }, [updateSettings]);
  const askAddTag = useCallback(() => {
    updateSettings({ showInspector: true });
    setTagSignal((n) => n + 1);
  }, [updateSettings]);

  // The popover lives in the toolbar, which the tag pages do without.
  const togglePlugins = useCallback(() => {
    const loc = live.current.location;
    if (loc.kind === "system" && (loc.key === "allTags" || loc.key === "proofing")) return;
    plugins.togglePopover();
  }, [plugins]);

  // Running plugins follow the viewer item, else the selection, also the one
  // made before they became live.
  useEffect(() => {
    if (!pluginsLive) return;
    void plugins.reportSelection(pluginSelectionOf({ viewerId: browse.viewerId, selection: browse.selection }));
  }, [plugins, pluginsLive, browse.viewerId, browse.selection]);

  // ---- shortcut commands and the window's keys ----
  const { runCommand, host: commands } = useShortcutCommands({
    live,
    dispatch,
    gridRef,
    viewRef,
    searchRef,
    dialogRef,
    updateSettings,
    navigate,
    goBack,
    openFilterSection,
    clearFilter,
    targets,
    setZoom,
    zoomStep,
    openPeriphery,
    setNewFolderSignal,
    setLibraryMenuSignal,
    openExport,
    askRename,
    askAddTag,
    toggleSubfolders: folders.toggleSubfolders,
    togglePlugins,
    views,
    edits,
    items,
  });

  // ---- start: libraries, sidebar, events ----
  const { scanMap, warm, outsideEditors } = useAppEvents({
    live,
    dispatch,
    undo,
    toasts,
    navigate,
    revealIds: views.revealIds,
    askSave: (ids) => openPeriphery({ kind: "picker", mode: "add", ids }),
    runCommand,
    refreshSidebarNow,
    showStatusError,
    setSidebar,
    setLibraryName,
    setRefreshKey,
    setResetKey,
    setDetailKey,
  });

  // ---- derived ----
  const targetsNow = useMemo(() => targetsOf(browse, list.items), [browse, list.items]);
  const scanningIds = useMemo(() => new Set(scanMap.keys()), [scanMap]);
  const scanning = useMemo<ScanningEntry | null>(() => {
    const first = scanMap.entries().next();
    return first.done ? null : { folderId: first.value[0], seen: first.value[1] };
  }, [scanMap]);

  const title = viewTitle(
    location,
    { folders: sidebar.folders, vfolders: sidebar.vfolders, smartFolders: sidebar.smartFolders, systemLabel, t },
    browse.search,
    list.items.length,
  );
  const filterCount = activeFilterCount(browse.filter);
  const emptyKey = emptyTextKey({
    loading: list.loading,
    search: browse.search,
    location,
    scanning: scanningIds,
    filterActive: filterCount > 0,
    folderCount: sidebar.folders.length,
    vfolderCount: sidebar.vfolders.length,
  });

  // While a load runs the size of the last finished load stays, so it does not climb page by page.
  const [sizeMemo] = useState(() => new TotalSizeMemo());
  const size = sizeMemo.value(list.loading, () => totalSizeOf(list.items));
  const totals = useMemo(
    () => ({
      count: inspectorTotalCount(list.total, list.items.length, browse.search !== ""),
      size,
      ready: !list.loading,
    }),
    [list.items.length, list.loading, list.total, browse.search, size],
  );

  const { revealItems, ...itemOperations } = items;
  return {
    t,
    ...views,
    settings,
    updateSettings,
    browse,
    location,
    locKey,
    title,
    canBack: canGoBack(browse.history),
    canForward: canGoForward(browse.history),
    sidebar,
    libraryName,
    refreshKey,
    resetKey,
    detailKey,
    query,
    list,
    filterCount,
    filterSignal,
    searchFields,
    scanning,
    scanningIds: scanMap.size === 0 ? EMPTY_SET : scanningIds,
    warm,
    statusError,
    emptyText: emptyKey === null ? null : t(emptyKey),
    totals,
    toasts,
    undo,
    lastVFolder,
    copiedTags,
    renameSignal,
    tagSignal,
    navigate,
    goBack,
    goForward,
    setSearchInput,
    setSearchFields,
    patchFilter,
    setFilter,
    clearFilter,
    toggleFilterLock,
    openFilterSection,
    refreshSidebarNow,
    reloadList,
    reloadAll,
    setZoom,
    zoomStep,
    targets,
    targetsNow,
    rowOf,
    findColor,
    ...edits,
    ...itemOperations,
    reveal: revealItems,
    ...folders,
    askRename,
    askAddTag,
    runCommand,
    commands,
    libraryMenuSignal,
    outsideEditors,
    newFolderSignal,
    periphery,
    openPeriphery,
    otherLibraries,
    dialogs,
    verdicts,
    plugins,
  };
}
