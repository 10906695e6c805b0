// The main window's shared state and everything that changes it: the
// children receive slices of what this hook returns and call back into it.
// The build runs no React compiler, so the callbacks here are memoised by hand
// and the compiler's view of their dependencies does not apply.
/* eslint-disable react-hooks/preserve-manual-memoization */
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type RefObject } from "react";
import {
  listLibraries,
  listFolders,
  listQuickAccess,
  addFolder,
  removeFolder,
  rescanFolder,
  copyIntoLibrary,
} from "../../../api/libraries";
import {
  listSmartFolders,
  listTagGroups,
  listTagInfos,
  listVFolders,
  createVFolder,
  deleteVFolder,
  duplicateVFolder,
  sortVFolders,
  setVFolderProps,
} from "../../../api/tags";
import {
  itemDetail,
  queryIds,
  refreshThumbnail,
  sidebarCounts,
  touchViewed,
  openItemWindow,
  setTitle,
  setUrl as setItemUrl,
} from "../../../api/items";
import { appFolderName, openDefault, openUrl, openWith, revealInFinder, revealPath, showNotification } from "../../../api/appShell";
import { pinItems } from "../../../api/sideWindows";
import { toggleGrayscale, toggleOnTop } from "../../review/displayModes";
import { presentationInput } from "../../review/presentationModel";
import { actionForKey, runSteps, type Action } from "../../actions/actionsModel";
import { toggleActionsPanel } from "../../actions/panelState";
import { getLibraryKey, getLibraryName, subscribe } from "../../../api/client";
import { pickFolder } from "../../../api/dialogs";
import {
  onCollectPairing,
  onCollectPairingDone,
  onLibrarySwitched,
  onMenuUndo,
  onMenuZoom,
  onPluginNotify,
  onPluginOpenItem,
  onPluginSelect,
  onScreenshotAdded,
  onScreenshotFailed,
} from "../../../api/events";
import { readPairingRequest, type PairingRequest } from "../prefs/PairingDialog";
import { onScreenshotAddedEvent, onScreenshotFailedEvent, type ScreenshotHost } from "../prefs/screenshots";
import type { FolderRow, ItemQuery, ItemRow, QuickAccessEntry, VFolderRow } from "../../../api/generated/commands";
import { translate, useTranslate } from "../../../i18n";
import { useUiSettings, type UiPatch } from "../../../settings/uiStore";
import { clampZoom, saveZoomForLocation, stepZoom, zoomForLocation, type UiSettings } from "../../../settings/uiSettings";
import { playSound } from "../../../settings/sounds";
import { useVerdictIndex, type VerdictIndexApi } from "../cull/useVerdictIndex";
import { activeFilterCount, newColorCond, type FilterPatch, type FilterState } from "../filter/filterModel";
import { useItemList, optimisticEdit, type ItemListState } from "../model/loader";
import { totalSizeOf, type ItemList } from "../model/itemList";
import {
  canGoBack,
  canGoForward,
  checkReveal,
  emptyTextKey,
  formatCount,
  inspectorTotalCount,
  locationKey,
  newRandomSeed,
  pendingReveal,
  scopeOf,
  searchDebounceMs,
  viewTitle,
  type Location,
  type PendingReveal,
  TotalSizeMemo,
  type SystemKey,
} from "../model/location";
import { errorText, useToasts, type ToastsApi } from "../model/toasts";
import { UndoManager, undoKindKey } from "../model/undo";
import { copyText } from "./clipboard";
import { copyErrorMessage, copyReportText, copyTarget, itemsToCopy } from "./copyInto";
import { arrowTarget, fixedKeyAction, isInOverlay, keyContext, type KeyAction, type LabelColor } from "./keys";
import { bindingOfEvent, resolveKey, isTextField as isEditableTarget } from "../keys/shortcuts";
import type { ItemGridHandle } from "../grid/ItemGrid";
import { columnZoomStep } from "../grid/layout";
import { setThumbBgLibrary } from "../grid/thumbBg";
import {
  boxSelect as boxSelection,
  clickSelect,
  commandTargets,
  contextSelect,
  dragStart,
  idRange,
  type SelectionState,
} from "../model/selection";
import { buildItemQuery } from "./query";
import { emptySidebarData, refreshSidebar, type SidebarData } from "./sidebarData";
import { browseReducer, initialBrowseState, locationOf, type BrowseState } from "./state";
import { readLastVFolder, readSearchFields, writeLastVFolder, writeSearchFields } from "./storage";
import { subscribeAll } from "./subscriptions";
import { useMainDialogs, type DialogsApi } from "./dialogs";
import { labelToSet } from "./targets";

export const EVENT_RELOAD_MS = 300;
export const OUTSIDE_EDITORS = ["captureOne", "photoshop"] as const;
export const STATUS_ERROR_MS = 6000;

export interface ScanningEntry {
  folderId: number;
  seen: number;
}

export interface WarmUp {
  done: number;
  total: number;
}

/** A copy into a source folder waiting for the user's yes. */
export interface CopyAsk {
  dest: string;
  name: string;
  ids: number[];
  folderId: number;
  subPath: string | null;
}

/** The dialogs of the window's periphery; each keeps what it was opened with. */
export type PeripheryDialog =
  | { kind: "picker"; mode: "add" | "goto"; ids: number[] }
  | { kind: "duplicates"; restrict: number[] | null; label: string; key: string }
  | { kind: "merge"; key: string };

export interface FilterOpenSignal {
  section: string;
  count: number;
}

export type GridHandle = ItemGridHandle;

/** What an open viewer offers the keys. */
export interface ViewHandle {
  zoom100(): void;
  fit(): void;
  zoomStep(dir: 1 | -1): void;
  flip(): void;
  rotate(): void;
  videoKey(e: KeyboardEvent): boolean;
}



export type Review =
  | { kind: "compare"; ids: number[] }
  | { kind: "cull"; startId: number | null }
  | { kind: "presentation"; ids: number[]; start: number };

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
  copyAsk: CopyAsk | null;
  askCopyInto: (folderId: number, subPath: string | null, ids: number[]) => void;
  confirmCopy: () => void;
  cancelCopy: () => void;
  runCommand: (id: string) => boolean;
  /** The export, conversion and colour-settings dialogs. */
  dialogs: DialogsApi;
  /** A browser extension's pairing request while it lasts. */
  pairing: PairingRequest | null;
  closePairing: () => void;
  /** Culling verdicts of the current place, for the AI facet. */
  verdicts: VerdictIndexApi;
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
  /** Commands that open the main window's own dialogs; true when it took the command. */
  dialogRef?: RefObject<((id: string) => boolean) | null>;
}

export function useMainController({ gridRef, viewRef, searchRef, dialogRef }: MainRefs): MainController {
  const t = useTranslate();
  const [settings, updateSettings] = useUiSettings();
  const [browse, dispatch] = useReducer(browseReducer, undefined, initialBrowseState);
  const location = locationOf(browse);
  const locKey = locationKey(location);
  const [sidebar, setSidebar] = useState<SidebarData>(emptySidebarData);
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
  const [review, setReview] = useState<Review | null>(null);
  const [searchFields, setSearchFieldsState] = useState<string[]>(readSearchFields);
  const [filterSignal, setFilterSignal] = useState<FilterOpenSignal>({ section: "tags", count: 0 });
  const [scanMap, setScanMap] = useState<ReadonlyMap<number, number>>(new Map());
  const [warm, setWarm] = useState<WarmUp | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [lastVFolder, setLastVFolder] = useState<number | null>(readLastVFolder);
  const [copiedTags, setCopiedTags] = useState<string[]>([]);
  const [renameSignal, setRenameSignal] = useState(0);
  const [tagSignal, setTagSignal] = useState(0);
  const [libraryMenuSignal, setLibraryMenuSignal] = useState(0);
  const [newFolderSignal, setNewFolderSignal] = useState(0);
  const [copyAsk, setCopyAsk] = useState<CopyAsk | null>(null);
  const [periphery, openPeriphery] = useState<PeripheryDialog | null>(null);
  const [outsideEditors, setOutsideEditors] = useState<string[]>([]);
  const [pairing, setPairing] = useState<PairingRequest | null>(null);
  const closePairing = useCallback(() => setPairing(null), []);
  const toasts = useToasts();
  const dialogs = useMainDialogs(toasts);
  const { openExport } = dialogs;
  const [undo] = useState(() => new UndoManager());

  // ---- sidebar ----
  const sidebarGen = useRef(0);
  const applySidebar = useCallback((patch: Partial<SidebarData>) => setSidebar((old) => ({ ...old, ...patch })), []);
  const refreshSidebarNow = useCallback(() => {
    const gen = ++sidebarGen.current;
    void refreshSidebar(
      { listFolders, listVFolders, sidebarCounts, listTagInfos, listSmartFolders, listTagGroups, listQuickAccess },
      applySidebar,
      () => gen === sidebarGen.current,
    );
  }, [applySidebar]);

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
  const live = useRef({ browse, list, settings, sidebar, location, query, lastVFolder, copiedTags });
  useLayoutEffect(() => {
    live.current = { browse, list, settings, sidebar, location, query, lastVFolder, copiedTags };
  });

  const rowOf = useCallback((id: number): ItemRow | null => {
    const l = live.current.list.items;
    const i = l.indexOf(id);
    return i < 0 ? null : l.at(i);
  }, []);

  const targets = useCallback(() => targetsOf(live.current.browse, live.current.list.items), []);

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
  const scrollTo = useCallback((id: number) => {
    const i = live.current.list.items.indexOf(id);
    if (i >= 0) gridRef.current?.scrollToIndex(i);
  }, [gridRef]);

  const select = useCallback((ids: Iterable<number>, anchor?: number | null, focus?: number | null) => {
    dispatch({ type: "select", ids, anchor, focus });
  }, []);

  const setSelection = (sel: SelectionState) => dispatch({ type: "select", ids: sel.ids, anchor: sel.anchor, focus: sel.focus });

  const clickItem = useCallback((index: number, mods: { shift: boolean; mod: boolean }) => {
    const { browse: b, list: l } = live.current;
    if (index < 0 || index >= l.items.length) return;
    setSelection(clickSelect(l.items, selectionOf(b), index, mods));
  }, []);

  const boxSelect = useCallback((ids: Iterable<number>, item?: number | null) => {
    setSelection(boxSelection(selectionOf(live.current.browse), ids, item));
  }, []);

  const contextItem = useCallback((id: number) => {
    setSelection(contextSelect(selectionOf(live.current.browse), id));
  }, []);

  const dragIds = useCallback((id: number) => {
    const started = dragStart(selectionOf(live.current.browse), id);
    setSelection(started.selection);
    return started.ids;
  }, []);

  const backgroundClick = useCallback(() => dispatch({ type: "select", ids: [] }), []);

  const openViewer = useCallback((id: number) => dispatch({ type: "openViewer", id }), []);
  const openQuick = useCallback((id: number) => dispatch({ type: "openQuick", id }), []);
  const closeQuick = useCallback(() => dispatch({ type: "closeQuick" }), []);
  const closeViewer = useCallback(() => {
    const focus = live.current.browse.focus;
    dispatch({ type: "closeViewer" });
    requestAnimationFrame(() => {
      if (focus !== null) scrollTo(focus);
    });
    refreshSidebarNow();
  }, [refreshSidebarNow, scrollTo]);

  const openCompare = useCallback(
    (ids: number[]) => {
      if (ids.length < 2 || ids.length > 4) {
        toasts.show(translate("app.select24PhotosTo"));
        return;
      }
      setReview({ kind: "compare", ids: ids.slice(0, 4) });
    },
    [toasts],
  );
  const openCull = useCallback(() => {
    const b = live.current.browse;
    setReview({ kind: "cull", startId: b.viewerId ?? b.quickId ?? b.focus });
  }, []);
  const openPresentation = useCallback(() => {
    const items = live.current.list.items;
    if (items.length === 0) return;
    const all: number[] = [];
    for (let i = 0; i < items.length; i++) all.push(items.idAt(i));
    const { ids, start } = presentationInput(targetsOf(live.current.browse, items), all);
    setReview({ kind: "presentation", ids, start });
  }, []);
  const closeReview = useCallback(() => setReview(null), []);

  const runAction = useCallback(
    (action: Action) => {
      const ids = targets();
      if (ids.length === 0) {
        toasts.show(translate("act.selectFirst"));
        return;
      }
      const deps = {
        libKey: getLibraryKey(),
        folderIds: new Set(live.current.sidebar.vfolders.map((f) => f.id)),
        itemDetail: (id: number) => itemDetail(id),
        addTags: undo.addTags,
        removeTags: undo.removeTags,
        addToVFolder: undo.addToVFolder,
        removeFromVFolder: undo.removeFromVFolder,
        setRating: undo.setRating,
      };
      runSteps(action, ids, deps).then(
        () => {
          toasts.show(translate("act.done", { name: action.name, n: formatCount(ids.length) }));
          reloadAll();
        },
        (e: unknown) => {
          toasts.show(`${action.name}: ${errorText(e)}`);
          reloadAll();
        },
      );
    },
    [targets, toasts, undo, reloadAll],
  );

  const doubleClick = useCallback(
    (id: number) => {
      if (live.current.settings.doubleClick === "default") {
        openDefault(id).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenTheFile"), e));
      } else openViewer(id);
    },
    [openViewer, toasts],
  );

  const stepView = useCallback(
    (delta: 1 | -1) => {
      const { browse: b, list: l } = live.current;
      const cur = b.viewerId ?? b.quickId;
      if (cur === null) return;
      const i = l.items.indexOf(cur) + delta;
      if (i < 0 || i >= l.items.length) return;
      const id = l.items.idAt(i);
      dispatch({ type: "show", id });
      gridRef.current?.scrollToIndex(i);
    },
    [gridRef],
  );

  // Every item the viewer shows counts as viewed.
  useEffect(() => {
    if (browse.viewerId !== null) touchViewed(browse.viewerId).catch(() => {});
  }, [browse.viewerId]);

  // The viewer closes when its item left the list after a finished load.
  useEffect(() => {
    if (browse.viewerId !== null && !list.loading && list.items.indexOf(browse.viewerId) < 0) closeViewer();
    if (browse.quickId !== null && !list.loading && list.items.indexOf(browse.quickId) < 0) closeQuick();
  }, [list.items, list.loading, browse.viewerId, browse.quickId, closeViewer, closeQuick]);

  // ---- pending reveal ----
  const reveal = useRef<PendingReveal | null>(null);
  const revealIds = useCallback((ids: number[]) => {
    reveal.current = ids.length > 0 ? pendingReveal(ids, Date.now()) : null;
  }, []);
  useEffect(() => {
    const r = reveal.current;
    if (!r) return;
    const step = checkReveal(r, list.items, !list.loading, Date.now());
    if (!step.done) return;
    reveal.current = null;
    if (step.present.length > 0 && step.first !== null) {
      dispatch({ type: "select", ids: step.present, anchor: step.first, focus: step.first });
      gridRef.current?.scrollToIndex(step.firstIndex);
    }
  }, [gridRef, list.items, list.loading]);

  // ---- edits ----
  const saveFail = useCallback(
    (what: string) => (err: unknown, count: number) =>
      toasts.show(
        translate("app.saveFail", {
          what: translate(what),
          forN: count > 1 ? translate("app.forN", { n: formatCount(count) }) : "",
          err: errorText(err),
        }),
      ),
    [toasts],
  );

  const rate = useCallback(
    (ids: number[], rating: number) => {
      if (ids.length === 0) return;
      const l = live.current.list;
      void optimisticEdit(l, {
        ids,
        fields: { rating },
        oldFields: (id) => rowOf(id) ?? undefined,
        run: () => undo.setRating(ids, rating),
        name: "rating",
        onFail: saveFail("app.starRating"),
      });
    },
    [rowOf, undo, saveFail],
  );

  const label = useCallback(
    (ids: number[], color: string) => {
      if (ids.length === 0) return;
      const value = labelToSet(
        ids.map((id) => rowOf(id)?.label ?? null),
        color,
      );
      const l = live.current.list;
      void optimisticEdit(l, {
        ids,
        fields: { label: value },
        oldFields: (id) => rowOf(id) ?? undefined,
        run: () => undo.setLabel(ids, value),
        name: "label",
        onFail: saveFail("app.colorLabel"),
      });
    },
    [rowOf, undo, saveFail],
  );

  const setTitleOf = useCallback(
    (id: number, title: string | null) => {
      const l = live.current.list;
      void optimisticEdit(l, {
        ids: [id],
        fields: { title },
        oldFields: (i) => rowOf(i) ?? undefined,
        run: () => setTitle(id, title ?? ""),
        name: "title",
        onFail: saveFail("app.name"),
      });
    },
    [rowOf, saveFail],
  );

  const setNote = useCallback(
    (ids: number[], note: string) => {
      void Promise.all(ids.map((id) => undo.setNote(id, note))).then(
        () => setDetailKey((k) => k + 1),
        (e: unknown) => toasts.showError(translate("app.couldNotSaveTheNote"), e),
      );
    },
    [undo, toasts],
  );

  const setUrl = useCallback(
    (ids: number[], url: string) => {
      void Promise.all(ids.map((id) => setItemUrl(id, url))).then(
        () => setDetailKey((k) => k + 1),
        (e: unknown) => toasts.showError(translate("app.couldNotSaveTheUrl"), e),
      );
    },
    [toasts],
  );

  const openLink = useCallback(
    (url: string) => {
      openUrl(url).catch((e: unknown) => toasts.show(translate("app.linkErr", { err: errorText(e) })));
    },
    [toasts],
  );

  const addTagsTo = useCallback(
    (ids: number[], names: string[]) => {
      if (ids.length === 0 || names.length === 0) return;
      undo.addTags(ids, names).then(reloadAll, (e: unknown) => toasts.showError(translate("app.couldNotAddTheTag"), e));
    },
    [undo, toasts, reloadAll],
  );

  const removeTagsFrom = useCallback(
    (ids: number[], names: string[]) => {
      if (ids.length === 0 || names.length === 0) return;
      undo.removeTags(ids, names).then(reloadAll, (e: unknown) => toasts.showError(translate("app.couldNotRemoveTheTag"), e));
    },
    [undo, toasts, reloadAll],
  );

  const addToVFolder = useCallback(
    (folderId: number, ids: number[], name?: string) => {
      if (ids.length === 0) return;
      undo.addToVFolder(folderId, ids).then(
        () => {
          writeLastVFolder(folderId);
          setLastVFolder(folderId);
          const folderName = name ?? live.current.sidebar.vfolders.find((f) => f.id === folderId)?.name ?? "folder";
          toasts.show(translate("app.addedTo", { n: formatCount(ids.length), name: folderName }));
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotAddToThe"), e),
      );
    },
    [undo, toasts, reloadAll],
  );

  const removeFromVFolder = useCallback(
    (folderId: number, ids: number[]) => {
      if (ids.length === 0) return;
      undo.removeFromVFolder(folderId, ids).then(reloadAll, (e: unknown) =>
        toasts.showError(translate("app.couldNotRemoveFromThe"), e),
      );
    },
    [undo, toasts, reloadAll],
  );

  const runUndo = useCallback(
    (redo: boolean) => {
      (redo ? undo.redo() : undo.undo()).then(
        (kind) => {
          if (kind === undefined) toasts.show(translate(redo ? "undo.nothingRedo" : "undo.nothing"));
          else toasts.show(translate(redo ? "undo.redone" : "undo.undone", { what: translate(undoKindKey(kind)) }));
          reloadAll();
        },
        (e: unknown) => {
          toasts.show(translate("undo.failed", { msg: errorText(e) }));
          reloadAll();
        },
      );
    },
    [undo, toasts, reloadAll],
  );

  // ---- item operations ----
  const trash = useCallback(
    (ids: number[]) => {
      const loc = live.current.location;
      if (ids.length === 0 || (loc.kind === "system" && loc.key === "trash")) return;
      undo.trashItems(ids).then(
        () => {
          dispatch({ type: "select", ids: [], anchor: null, focus: null });
          dispatch({ type: "closeViewer" });
          if (live.current.settings.soundDeleteItem) playSound("deleteItem");
          toasts.show(translate("app.trashed", { n: formatCount(ids.length) }));
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotMoveToTrash"), e),
      );
    },
    [undo, toasts, reloadAll],
  );

  const restore = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      undo.restoreItems(ids).then(
        () => {
          dispatch({ type: "select", ids: [], anchor: null, focus: null });
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotRestore"), e),
      );
    },
    [undo, toasts, reloadAll],
  );

  const copyTags = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      Promise.all(ids.slice(0, 50).map((id) => itemDetail(id))).then(
        (details) => {
          const seen = new Map<string, string>();
          for (const d of details) for (const tag of d?.tags ?? []) if (!seen.has(tag.toLowerCase())) seen.set(tag.toLowerCase(), tag);
          const tags = [...seen.values()];
          setCopiedTags(tags);
          if (tags.length === 0) {
            toasts.show(translate("app.thesePhotosHaveNoTags"));
            return;
          }
          void copyText(tags.join(", ")).catch(() => {});
          toasts.show(translate("app.tagsCopied", { n: formatCount(tags.length) }));
        },
        (e: unknown) => toasts.show(translate("app.tagReadErr", { err: errorText(e) })),
      );
    },
    [toasts],
  );

  const pasteTags = useCallback(
    (ids: number[]) => {
      const tags = live.current.copiedTags;
      if (tags.length > 0) addTagsTo(ids, tags);
    },
    [addTagsTo],
  );

  const copyPaths = useCallback(
    (ids: number[]) => {
      const paths = ids.map((id) => rowOf(id)?.path).filter((p): p is string => !!p);
      if (paths.length === 0) return;
      copyText(paths.join("\n")).then(
        () => toasts.show(translate("app.pathCopied")),
        (e: unknown) => toasts.showError(translate("app.couldNotCopyFiles"), e),
      );
    },
    [rowOf, toasts],
  );

  const revealItems = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      revealInFinder(ids[0]).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenFinder"), e));
    },
    [toasts],
  );

  const openDefaultApp = useCallback(
    (ids: number[]) => {
      for (const id of ids.slice(0, 5))
        openDefault(id).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenTheFile"), e));
    },
    [toasts],
  );

  const openNewWindow = useCallback(
    (ids: number[]) => {
      for (const id of ids.slice(0, 10))
        openItemWindow(id).catch((e: unknown) => toasts.showError(translate("iw.failed"), e));
    },
    [toasts],
  );

  const pin = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      pinItems(ids).catch((e: unknown) => toasts.show(translate("pin.failed", { err: errorText(e) })));
    },
    [toasts],
  );

  const refreshThumbs = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      toasts.show(translate("app.refreshingThumbnails"));
      refreshThumbnail(ids).then(reloadList, (e: unknown) =>
        toasts.showError(translate("app.couldNotRefreshThumbnails"), e),
      );
    },
    [toasts, reloadList],
  );

  const newFolderWith = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      const name = translate("app.newFolderWith");
      createVFolder(null, name).then(
        (row) => addToVFolder(row.id, ids, row.name),
        (e: unknown) => toasts.show(translate("app.folderCreateErr", { err: errorText(e) })),
      );
    },
    [toasts, addToVFolder],
  );

  const selectAll = useCallback(() => {
    const { query: q, list: l } = live.current;
    const loaded = () => {
      const ids: number[] = [];
      for (let i = 0; i < l.items.length; i++) ids.push(l.items.idAt(i));
      return ids;
    };
    if (!q) {
      dispatch({ type: "select", ids: loaded() });
      return;
    }
    queryIds(q).then(
      (ids) => dispatch({ type: "select", ids }),
      () => dispatch({ type: "select", ids: loaded() }),
    );
  }, []);

  // ---- the status line's error: shown for a while ----
  const statusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showStatusError = useCallback((text: string) => {
    setStatusError(text);
    if (statusTimer.current !== null) clearTimeout(statusTimer.current);
    statusTimer.current = setTimeout(() => setStatusError(null), STATUS_ERROR_MS);
  }, []);

  // ---- sidebar operations ----
  const addSourceFolder = useCallback(() => {
    void pickFolder()
      .then(async (path) => {
        if (path === null) return;
        const row = await addFolder(path);
        refreshSidebarNow();
        navigate({ kind: "folder", id: row.id });
      })
      .catch((e: unknown) => showStatusError(translate("drop.addDirFail", { err: errorText(e) })));
  }, [refreshSidebarNow, navigate, showStatusError]);

  const removeSourceFolder = useCallback(
    (id: number) => {
      removeFolder(id).then(
        () => {
          const loc = live.current.location;
          if (loc.kind === "folder" && loc.id === id) navigate({ kind: "all" });
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotRemoveTheFolder"), e),
      );
    },
    [navigate, reloadAll, toasts],
  );

  const rescanSourceFolder = useCallback(
    (id: number) => {
      rescanFolder(id).catch((e: unknown) => toasts.showError(translate("app.couldNotRescan"), e));
    },
    [toasts],
  );

  const revealSourceFolder = useCallback(
    (folder: FolderRow, subPath?: string | null) => {
      const parts = (subPath ?? "").split("/").filter((p) => p !== "");
      const path = parts.length > 0 ? `${folder.path.replace(/\/+$/, "")}/${parts.join("/")}` : folder.path;
      revealPath(path).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenFinder"), e));
    },
    [toasts],
  );

  const createVFolderIn = useCallback(
    async (parentId: number | null): Promise<number | null> => {
      try {
        const row = await createVFolder(parentId, translate("tags.untitled"));
        setSidebar((s) => ({ ...s, vfolders: [...s.vfolders, row] }));
        refreshSidebarNow();
        return row.id;
      } catch (e) {
        toasts.show(translate("app.folderCreateErr", { err: errorText(e) }));
        return null;
      }
    },
    [refreshSidebarNow, toasts],
  );

  const deleteVFolderNow = useCallback(
    (id: number) => {
      deleteVFolder(id).then(
        () => {
          if (live.current.settings.soundDeleteFolder) playSound("deleteFolder");
          const loc = live.current.location;
          if (loc.kind === "vfolder" && loc.id === id) navigate({ kind: "all" });
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotDeleteTheFolder"), e),
      );
    },
    [navigate, reloadAll, toasts],
  );

  const renameVFolderNow = useCallback(
    (id: number, name: string) => {
      undo.renameVFolder(id, name).then(refreshSidebarNow, (e: unknown) => {
        refreshSidebarNow();
        toasts.showError(translate("app.couldNotRename"), e);
      });
    },
    [undo, refreshSidebarNow, toasts],
  );

  const moveVFolderNow = useCallback(
    (id: number, parentId: number | null, index: number) => {
      undo.moveVFolder(id, parentId, index).then(refreshSidebarNow, (e: unknown) => {
        refreshSidebarNow();
        toasts.showError(translate("app.couldNotMove"), e);
      });
    },
    [undo, refreshSidebarNow, toasts],
  );

  const sortVFoldersNow = useCallback(
    (parentId: number | null, recursive: boolean, asc: boolean) => {
      sortVFolders(parentId, recursive, asc).then(refreshSidebarNow, (e: unknown) =>
        toasts.showError(translate("app.couldNotSort"), e),
      );
    },
    [refreshSidebarNow, toasts],
  );

  const duplicateVFolderNow = useCallback(
    (id: number) => {
      duplicateVFolder(id).then(refreshSidebarNow, (e: unknown) =>
        toasts.showError(translate("app.couldNotDuplicateTheFolder"), e),
      );
    },
    [refreshSidebarNow, toasts],
  );

  const patchVFolder = useCallback((id: number, props: Partial<VFolderRow>) => {
    setSidebar((s) => ({ ...s, vfolders: s.vfolders.map((f) => (f.id === id ? { ...f, ...props } : f)) }));
  }, []);

  const toggleSubfolders = useCallback(() => {
    const loc = live.current.location;
    if (loc.kind !== "vfolder") return;
    const on = !(live.current.sidebar.vfolders.find((f) => f.id === loc.id)?.showSubfolderContent ?? false);
    patchVFolder(loc.id, { showSubfolderContent: on });
    setVFolderProps(loc.id, { showSubfolderContent: on }).then(
      () => {
        refreshSidebarNow();
        setRefreshKey((k) => k + 1);
      },
      (e: unknown) => {
        refreshSidebarNow();
        toasts.show(translate("app.folderPropErr", { err: errorText(e) }));
      },
    );
  }, [patchVFolder, refreshSidebarNow, toasts]);

  const setQuickAccessShown = useCallback((entries: QuickAccessEntry[]) => {
    setSidebar((s) => ({ ...s, quickAccess: entries }));
  }, []);

  const revealAnyPath = useCallback(
    (path: string) => {
      revealPath(path).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenFinder"), e));
    },
    [toasts],
  );

  // ---- copy into a source folder ----
  const askCopyInto = useCallback(
    (folderId: number, subPath: string | null, ids: number[]) => {
      const folder = live.current.sidebar.folders.find((f) => f.id === folderId);
      if (!folder || ids.length === 0) return;
      const target = copyTarget(folder, subPath);
      if (!folder.online) {
        toasts.show(translate("cps.offline", { name: target.name }));
        return;
      }
      // Items not loaded cannot be checked here; the back end skips what the folder already has.
      const known = ids.map((id) => rowOf(id)).filter((r): r is ItemRow => r !== null);
      const here = new Set(known.map((r) => r.id));
      for (const r of itemsToCopy(known, target.dest)) here.delete(r.id);
      const rest = ids.filter((id) => !here.has(id));
      if (rest.length === 0) {
        toasts.show(translate("cps.sameFolder"));
        return;
      }
      setCopyAsk({ ...target, ids: rest, folderId, subPath });
    },
    [rowOf, toasts],
  );

  const cancelCopy = useCallback(() => setCopyAsk(null), []);

  const confirmCopy = useCallback(() => {
    const ask = copyAsk;
    setCopyAsk(null);
    if (!ask) return;
    copyIntoLibrary(ask.dest, [], { copies: true, itemIds: ask.ids }).then(
      (report) => {
        const text = copyReportText(translate, ask.name, report);
        const goThere = () =>
          dispatch({ type: "navigate", to: { kind: "folder", id: ask.folderId, subPath: ask.subPath }, seed: newRandomSeed() });
        if (report.copied.length > 0) toasts.show(text, { label: translate("cps.view"), run: goThere });
        else toasts.show(text);
        reloadAll();
      },
      (e: unknown) => toasts.show(copyErrorMessage(translate, ask.name, errorText(e))),
    );
  }, [copyAsk, toasts, reloadAll]);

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

  // ---- shortcut commands ----
  const focusSearch = useCallback(() => {
    requestAnimationFrame(() => {
      searchRef.current?.focus();
      searchRef.current?.select();
    });
  }, [searchRef]);

  const runCommand = useCallback(
    (id: string): boolean => {
      const { browse: b, settings: s, location: loc, sidebar: sb, lastVFolder: last } = live.current;
      const nav = (key: SystemKey) => navigate({ kind: "system", key });
      const inViewer = b.viewerId !== null;
      const filterSections: Record<string, string> = {
        "filter.add": "plus",
        "filter.color": "color",
        "filter.tagsPanel": "tags",
        "filter.tags": "tags",
        "filter.shape": "shape",
        "filter.rating": "rating",
        "filter.types": "types",
        "filter.dateAdded": "dateAdded",
        "filter.ai": "ai",
      };
      if (id in filterSections) {
        openFilterSection(filterSections[id]);
        return true;
      }
      switch (id) {
        case "nav.all":
          navigate({ kind: "all" });
          return true;
        case "nav.uncategorized":
        case "nav.untagged":
        case "nav.recent":
        case "nav.random":
        case "nav.allTags":
          nav(id.slice(4) as SystemKey);
          return true;
        case "layout.waterfall":
        case "layout.justified":
        case "layout.grid":
        case "layout.list":
          updateSettings({ layout: id.slice(7) as UiSettings["layout"] });
          return true;
        case "filter.toggle":
          updateSettings({ filterOpen: !s.filterOpen });
          return true;
        case "filter.clear":
          clearFilter();
          return true;
        case "search":
          focusSearch();
          return true;
        case "search.all":
          navigate({ kind: "all" });
          focusSearch();
          return true;
        case "folder.addLast": {
          if (last === null || !sb.vfolders.some((f) => f.id === last)) return true;
          addToVFolder(last, targets());
          return true;
        }
        case "folder.goto":
          openPeriphery({ kind: "picker", mode: "goto", ids: [] });
          return true;
        case "folder.addTo": {
          const ids = targets();
          if (ids.length > 0) openPeriphery({ kind: "picker", mode: "add", ids });
          return true;
        }
        case "folder.create":
          updateSettings({ showSidebar: true });
          setNewFolderSignal((n) => n + 1);
          return true;
        case "export.computer":
        case "export.format": {
          const ids = targets();
          if (ids.length === 0) return false;
          openExport(ids, id === "export.computer" ? "computer" : "format");
          return true;
        }
        case "library.switch":
          updateSettings({ showSidebar: true });
          setLibraryMenuSignal((n) => n + 1);
          return true;
        case "zoom.in":
        case "zoom.out": {
          const dir = id === "zoom.in" ? 1 : -1;
          if (inViewer) viewRef.current?.zoomStep(dir);
          else zoomStep(dir);
          return true;
        }
        case "zoom.actual":
          if (inViewer) viewRef.current?.zoom100();
          else setZoom(150);
          return true;
        case "zoom.fit":
          viewRef.current?.fit();
          return true;
        case "select.all":
          selectAll();
          return true;
        case "item.trash":
          trash(targets());
          return true;
        case "item.removeFromFolder":
          if (loc.kind !== "vfolder") return false;
          removeFromVFolder(loc.id, targets());
          return true;
        case "item.refreshThumb":
          refreshThumbs(targets());
          return true;
        case "item.copyPath":
          copyPaths(targets());
          return true;
        case "item.reveal":
          revealItems(targets());
          return true;
        case "item.openDefault":
          openDefaultApp(targets());
          return true;
        case "item.openNewWindow":
          openNewWindow(targets());
          return true;
        case "compare":
          openCompare(targets());
          return true;
        case "cull":
          openCull();
          return true;
        case "view.presentation":
          if (live.current.list.items.length === 0) return false;
          openPresentation();
          return true;
        case "view.grayscale":
          toggleGrayscale();
          return true;
        case "window.onTop":
          toggleOnTop();
          return true;
        case "actions.toggle":
          toggleActionsPanel();
          return true;
        case "item.pin": {
          const ids = targets();
          if (ids.length === 0) return false;
          pin(ids);
          return true;
        }
        case "item.rename":
          if (b.selection.size === 0 && !inViewer) return false;
          askRename();
          return true;
        case "tags.add":
          if (b.selection.size === 0) return false;
          askAddTag();
          return true;
        case "tags.copy":
          copyTags(targets());
          return true;
        case "tags.paste":
          pasteTags(targets());
          return true;
        case "panels.toggle":
        case "panels.all": {
          const both = s.showSidebar && s.showInspector;
          updateSettings({ showSidebar: !both, showInspector: !both });
          return true;
        }
        case "panels.sidebar":
          updateSettings({ showSidebar: !s.showSidebar });
          return true;
        case "panels.inspector":
          updateSettings({ showInspector: !s.showInspector });
          return true;
        case "view.showName":
          updateSettings({ showName: !s.showName });
          return true;
        case "view.showInfo":
          updateSettings({ showInfo: !s.showInfo });
          return true;
        case "edit.undo":
          runUndo(false);
          return true;
        case "edit.redo":
          runUndo(true);
          return true;
        case "view.subfolder":
          if (loc.kind !== "vfolder") return false;
          toggleSubfolders();
          return true;
        case "viewer.flip":
          viewRef.current?.flip();
          return inViewer;
        case "viewer.rotate":
          viewRef.current?.rotate();
          return inViewer;
        // Not built yet: library.switch,
        // folder.addSelected, item.copyFile,
        // plugin.toggle.
        default:
          return dialogRef?.current?.(id) ?? false;
      }
    },
    [
      viewRef,
      navigate,
      openFilterSection,
      updateSettings,
      clearFilter,
      focusSearch,
      addToVFolder,
      targets,
      zoomStep,
      setZoom,
      selectAll,
      trash,
      removeFromVFolder,
      refreshThumbs,
      copyPaths,
      revealItems,
      openDefaultApp,
      openNewWindow,
      pin,
      openCompare,
      openCull,
      openPresentation,
      askRename,
      askAddTag,
      copyTags,
      pasteTags,
      runUndo,
      toggleSubfolders,
      openExport,
      dialogRef,
    ],
  );

  // ---- the window's keys ----
  const doKeyAction = useCallback(
    (a: KeyAction) => {
      const { browse: b, list: l } = live.current;
      switch (a.type) {
        case "zoomStep":
          zoomStep(a.dir);
          return;
        case "label":
          label(targets(), a.color satisfies LabelColor);
          return;
        case "rate": {
          const ids = targets();
          rate(ids, a.rating);
          if (!a.advance) return;
          if (b.viewerId !== null || b.quickId !== null) stepView(1);
          else if (b.focus !== null) {
            const i = l.items.indexOf(b.focus) + 1;
            if (i > 0 && i < l.items.length) {
              const id = l.items.idAt(i);
              dispatch({ type: "select", ids: [id], anchor: id, focus: id });
              gridRef.current?.scrollToIndex(i);
            }
          }
          return;
        }
        case "close":
          if (b.viewerId !== null) closeViewer();
          else closeQuick();
          return;
        case "step":
          stepView(a.delta);
          return;
        case "nothing":
          return;
        case "scrollPage":
          gridRef.current?.scrollPage(a.dir);
          return;
        case "quickLook":
          if (b.focus !== null) openQuick(b.focus);
          return;
        case "openViewer":
          if (b.focus !== null) openViewer(b.focus);
          return;
        case "back":
          goBack();
          return;
        case "clearSelection":
          dispatch({ type: "select", ids: [] });
          return;
        case "arrow": {
          const focusIndex = b.focus === null ? -1 : l.items.indexOf(b.focus);
          const to = arrowTarget(a.dir, focusIndex, l.items.length, (i, d) => gridRef.current?.verticalNeighbor(i, d) ?? null);
          if (to === null) return;
          const id = l.items.idAt(to);
          const anchorAt = b.anchor === null ? -1 : l.items.indexOf(b.anchor);
          if (a.extend && anchorAt >= 0) dispatch({ type: "select", ids: idRange(l.items, anchorAt, to), focus: id });
          else dispatch({ type: "select", ids: [id], anchor: id, focus: id });
          gridRef.current?.scrollToIndex(to);
          return;
        }
      }
    },
    [gridRef, zoomStep, label, rate, targets, stepView, closeViewer, closeQuick, openQuick, openViewer, goBack],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const { browse: b, settings: s } = live.current;
      const ctx = keyContext(b.viewerId !== null, b.quickId !== null);
      const active = document.activeElement;
      const inField = isEditableTarget(active) || isInOverlay(active);
      const composing = e.isComposing;
      if (!inField && !composing) {
        const binding = bindingOfEvent(e);
        const action = binding ? actionForKey(binding) : null;
        if (action) {
          e.preventDefault();
          runAction(action);
          return;
        }
      }
      const cmd = resolveKey(e, ctx, inField || composing);
      if (cmd && runCommand(cmd)) {
        e.preventDefault();
        return;
      }
      if (inField || composing) return;
      if ((ctx === "viewer" || ctx === "quick") && viewRef.current?.videoKey(e)) {
        e.preventDefault();
        return;
      }
      const action = fixedKeyAction(e, ctx, false, s.spaceMode);
      if (!action) return;
      e.preventDefault();
      doKeyAction(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [viewRef, runCommand, doKeyAction, runAction]);

  // ---- start: libraries, sidebar, events ----
  const scheduled = useRef<ReturnType<typeof setTimeout> | null>(null);


  useEffect(() => {
    refreshSidebarNow();
    // Each outside editor that answers an empty request is there to open items with.
    for (const app of OUTSIDE_EDITORS)
      openWith([], app).then(
        () => setOutsideEditors((list) => (list.includes(app) ? list : [...list, app])),
        () => {},
      );
    listLibraries().then(
      (libs) => {
        const cur = libs.find((l) => l.current);
        if (cur) {
          setLibraryName(cur.name);
          setThumbBgLibrary(cur.key);
        }
      },
      () => {},
    );
    const reloadSoon = () => {
      if (scheduled.current !== null) clearTimeout(scheduled.current);
      scheduled.current = setTimeout(() => {
        scheduled.current = null;
        refreshSidebarNow();
        setRefreshKey((k) => k + 1);
      }, EVENT_RELOAD_MS);
    };
    const namesAsked = new Set<number>();
    // The folder name in capture errors: "Marlun" until the back end has said.
    let appName = "Marlun";
    appFolderName().then(
      (name) => {
        if (typeof name === "string" && name !== "") appName = name;
      },
      () => {},
    );
    const screenshotHost = (): ScreenshotHost => ({
      settings: live.current.settings,
      t: translate,
      toast: (text, action) => toasts.show(text, action),
      show: (ids) => {
        navigate({ kind: "all" });
        revealIds(ids);
      },
      playSound: () => playSound("screenshot"),
      notify: (title, body) => void showNotification(title, body).catch(() => {}),
      focused: () => document.hasFocus(),
      appName: () => appName,
    });
    const stop = subscribeAll([
      () => subscribe("library-changed", reloadSoon),
      () =>
        subscribe("detail-changed", () => {
          setDetailKey((k) => k + 1);
          reloadSoon();
        }),
      () =>
        subscribe("scan-progress", ({ folderId, seen }) => {
          // A folder added a moment ago may scan before the sidebar lists it:
          // its name comes with the sidebar, asked once per folder.
          if (!live.current.sidebar.folders.some((f) => f.id === folderId) && !namesAsked.has(folderId)) {
            namesAsked.add(folderId);
            refreshSidebarNow();
          }
          setScanMap((m) => new Map(m).set(folderId, seen));
        }),
      () =>
        subscribe("scan-done", ({ folderId }) => {
          setScanMap((m) => {
            if (!m.has(folderId)) return m;
            const next = new Map(m);
            next.delete(folderId);
            return next;
          });
        }),
      () =>
        subscribe("warm-progress", ({ done, total }) => {
          if (done >= total) setWarm(null);
          else setWarm({ done, total });
        }),
      () =>
        subscribe("scan-error", (msg) => {
          showStatusError(translate("app.scanErr", { msg }));
          setScanMap(new Map());
        }),
      () =>
        subscribe("folders-status", (rows) => {
          if (rows.length === 0) return;
          setSidebar((s) => ({
            ...s,
            folders: s.folders.map((f) => rows.find((r) => r && r.id === f.id) ?? f),
          }));
        }),
      () =>
        onLibrarySwitched((p) => {
          undo.clear();
          if (typeof p.name === "string") setLibraryName(p.name);
          setThumbBgLibrary(p.key);
          setResetKey((k) => k + 1);
          setSidebar((s) => ({ ...s, folders: [], vfolders: [], counts: null, tagInfos: [] }));
          dispatch({ type: "librarySwitched" });
          refreshSidebarNow();
          setRefreshKey((k) => k + 1);
        }),
      () =>
        onPluginSelect((p) => {
          const ids = readIds(p);
          dispatch({ type: "select", ids });
        }),
      () =>
        onPluginOpenItem((p) => {
          const id = typeof p === "number" ? p : Number((p as { id?: unknown } | null)?.id);
          if (Number.isFinite(id) && live.current.list.items.indexOf(id) >= 0) dispatch({ type: "openViewer", id });
          else toasts.show(translate("app.aPluginTriedToOpen"));
        }),
      () =>
        onPluginNotify((p) => {
          const o = (p ?? {}) as { name?: unknown; text?: unknown };
          toasts.show(`${typeof o.name === "string" ? o.name : ""}: ${typeof o.text === "string" ? o.text : ""}`);
        }),
      () =>
        subscribe("auto-import-added", (p) => {
          if (p.notify) toasts.show(translate("app.autoImportAdded", { n: formatCount(p.count) }));
        }),
      () =>
        onCollectPairing((p) => {
          const request = readPairingRequest(p);
          if (request) setPairing(request);
        }),
      () => onCollectPairingDone(() => setPairing(null)),
      () => onScreenshotAdded((p) => onScreenshotAddedEvent(p, screenshotHost())),
      () => onScreenshotFailed((p) => onScreenshotFailedEvent(p, screenshotHost())),
      () =>
        onMenuZoom((dir) => {
          if (isEditableTarget(document.activeElement)) return;
          const b = live.current.browse;
          const ctx = keyContext(b.viewerId !== null, b.quickId !== null);
          const id = resolveKey(dir > 0 ? "Mod+Equal" : "Mod+Minus", ctx);
          runCommand(id ?? (dir > 0 ? "zoom.in" : "zoom.out"));
        }),
      () =>
        subscribe("menu-select-all", () => {
          const active = document.activeElement;
          if (isEditableTarget(active) || isInOverlay(active) || document.querySelector('[role="dialog"]')) {
            pageCommand("selectAll");
            return;
          }
          const b = live.current.browse;
          const id = resolveKey("Mod+KeyA", keyContext(b.viewerId !== null, b.quickId !== null));
          runCommand(id ?? "select.all");
        }),
      () =>
        onMenuUndo((redo) => {
          const active = document.activeElement;
          if (isEditableTarget(active) || isInOverlay(active) || document.querySelector('[role="dialog"]')) {
            pageCommand(redo ? "redo" : "undo");
            return;
          }
          const b = live.current.browse;
          const ctx = keyContext(b.viewerId !== null, b.quickId !== null);
          const id = resolveKey(redo ? "Mod+Shift+KeyZ" : "Mod+KeyZ", ctx);
          runCommand(id ?? (redo ? "edit.redo" : "edit.undo"));
        }),
    ]);
    return () => {
      stop();
      if (scheduled.current !== null) clearTimeout(scheduled.current);
      if (statusTimer.current !== null) clearTimeout(statusTimer.current);
    };
    // Subscriptions live as long as the window; the callbacks read the live state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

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

  return {
    t,
    review,
    openCompare,
    openCull,
    openPresentation,
    closeReview,
    runAction,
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
    select,
    clickItem,
    boxSelect,
    contextItem,
    dragIds,
    backgroundClick,
    openViewer,
    doubleClick,
    openQuick,
    closeViewer,
    closeQuick,
    stepView,
    revealIds,
    rate,
    label,
    setTitleOf,
    setNote,
    setUrl,
    openLink,
    findColor,
    addTagsTo,
    removeTagsFrom,
    addToVFolder,
    removeFromVFolder,
    runUndo,
    trash,
    restore,
    copyTags,
    pasteTags,
    copyPaths,
    reveal: revealItems,
    openDefaultApp,
    openNewWindow,
    pin,
    refreshThumbs,
    newFolderWith,
    selectAll,
    addSourceFolder,
    removeSourceFolder,
    rescanSourceFolder,
    revealSourceFolder,
    createVFolderIn,
    deleteVFolderNow,
    renameVFolderNow,
    moveVFolderNow,
    sortVFoldersNow,
    duplicateVFolderNow,
    askRename,
    askAddTag,
    runCommand,
    libraryMenuSignal,
    outsideEditors,
    newFolderSignal,
    patchVFolder,
    toggleSubfolders,
    setQuickAccessShown,
    revealAnyPath,
    copyAsk,
    periphery,
    openPeriphery,
    askCopyInto,
    confirmCopy,
    cancelCopy,
    dialogs,
    pairing,
    closePairing,
    verdicts,
  };
}

function readIds(p: unknown): number[] {
  const list = Array.isArray(p) ? p : Array.isArray((p as { ids?: unknown } | null)?.ids) ? (p as { ids: unknown[] }).ids : [];
  return list.map(Number).filter((n) => Number.isSafeInteger(n));
}

/** The page's own editing commands, for keys and menus that belong to a text field. */
function pageCommand(name: "selectAll" | "undo" | "redo"): void {
  // The page has no other way to run its own undo stack.
  // eslint-disable-next-line @typescript-eslint/no-deprecated
  document.execCommand(name);
}

const selectionOf = (b: BrowseState): SelectionState => ({ ids: b.selection, anchor: b.anchor, focus: b.focus });

/** The targets of an item command for a browsing state and its list. */
function targetsOf(b: BrowseState, items: ItemList): number[] {
  const ids = commandTargets(items, selectionOf(b), b.viewerId, b.quickId);
  if (b.viewerId !== null || b.quickId !== null || ids.length === b.selection.size) return ids;
  // A selection from "select all" may hold ids not loaded yet; they are targets too, after the loaded ones.
  const listed = new Set(ids);
  for (const id of b.selection) if (!listed.has(id)) ids.push(id);
  return ids;
}
