// The window's commands as the rows of the command table carry them out: the
// host the rows act through, `runCommand` for menus and the shell's menu
// events, and the window's key handler (stored actions first, then the
// rebindable commands, the item menu's own keys, a video's keys, and the
// fixed keys of the grid and the viewer).
import { useCallback, useEffect, useMemo, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { UiPatch } from "../../../settings/uiStore";
import { actionForKey } from "../../actions/actionsModel";
import { toggleActionsPanel } from "../../actions/panelState";
import { toggleGrayscale } from "../../review/displayModes";
import { toggleKeptOnTop } from "../../../shell/keepOnTop";
import type { ItemGridHandle } from "../grid/ItemGrid";
import { runWindowKey, runWindowRow, type CommandId, type MenuKeyId, type WindowHost } from "../model/commands";
import { bindingOfEvent, menuKeyFor, resolveKey, isTextField as isEditableTarget } from "../model/shortcuts";
import type { Location } from "../model/location";
import { fixedKeyAction, isInOverlay, keyContext, layersOpen } from "../model/windowKeys";
import type { DialogsApi } from "./dialogs";
import type { BrowseDispatch, Live } from "./live";
import type { Edits } from "./useEdits";
import type { ItemOperations } from "./useItemOperations";
import type { PeripheryDialog, ViewHandle } from "./types";
import type { Selection } from "./useSelection";

/** The window's own dialogs that commands open; false while none can open. */
export type SettingsOpener = (dialog: "prefs" | "smart") => boolean;

export interface ShortcutCommandsDeps {
  live: Live;
  dispatch: BrowseDispatch;
  gridRef: RefObject<ItemGridHandle | null>;
  viewRef: RefObject<ViewHandle | null>;
  searchRef: RefObject<HTMLInputElement | null>;
  dialogRef?: RefObject<SettingsOpener | null>;
  updateSettings: (patch: UiPatch) => void;
  navigate: (to: Location) => void;
  goBack: () => void;
  openFilterSection: (section: string) => void;
  clearFilter: () => void;
  targets: () => number[];
  setZoom: (z: number) => void;
  zoomStep: (dir: number) => void;
  openPeriphery: (d: PeripheryDialog | null) => void;
  setNewFolderSignal: Dispatch<SetStateAction<number>>;
  setLibraryMenuSignal: Dispatch<SetStateAction<number>>;
  openExport: DialogsApi["openExport"];
  askRename: () => void;
  askAddTag: () => void;
  toggleSubfolders: () => void;
  /** Opens or closes the toolbar's plugin popover. */
  togglePlugins: () => void;
  views: Selection;
  edits: Edits;
  items: ItemOperations;
}

export function useShortcutCommands({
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
  toggleSubfolders,
  togglePlugins,
  views,
  edits,
  items,
}: ShortcutCommandsDeps) {
  const host = useMemo<WindowHost>(
    () => ({
      now: () => {
        const { browse: b, list: l, settings: s, location, sidebar, lastVFolder } = live.current;
        return {
          selected: b.selection.size,
          viewerOpen: b.viewerId !== null,
          quickOpen: b.quickId !== null,
          focus: b.focus,
          anchor: b.anchor,
          items: l.items,
          location,
          lastFolder: lastVFolder !== null && sidebar.vfolders.some((f) => f.id === lastVFolder) ? lastVFolder : null,
          settings: s,
        };
      },
      targets,
      viewer: () => viewRef.current,
      navigate,
      updateSettings,
      openFilterSection,
      clearFilter,
      focusSearch: () =>
        requestAnimationFrame(() => {
          searchRef.current?.focus();
          searchRef.current?.select();
        }),
      openPicker: (mode, ids) => openPeriphery({ kind: "picker", mode, ids }),
      addToVFolder: edits.addToVFolder,
      removeFromVFolder: edits.removeFromVFolder,
      newFolder: () => {
        updateSettings({ showSidebar: true });
        setNewFolderSignal((n) => n + 1);
      },
      openLibraryMenu: () => {
        updateSettings({ showSidebar: true });
        setLibraryMenuSignal((n) => n + 1);
      },
      openExport,
      openPreferences: () => dialogRef?.current?.("prefs") ?? false,
      newSmartFolder: () => dialogRef?.current?.("smart") ?? false,
      zoomStep,
      setZoom,
      selectAll: items.selectAll,
      select: (ids, at) => dispatch({ type: "select", ids, ...at }),
      scrollToIndex: (i) => gridRef.current?.scrollToIndex(i),
      scrollPage: (dir) => gridRef.current?.scrollPage(dir),
      verticalNeighbour: (i, dir) => gridRef.current?.verticalNeighbor(i, dir) ?? null,
      trash: items.trash,
      refreshThumbs: items.refreshThumbs,
      copyPaths: items.copyPaths,
      copyFolderPaths: items.copyFolderPaths,
      copyFiles: items.copyFiles,
      reveal: items.revealItems,
      openDefault: items.openDefaultApp,
      openNewWindow: items.openNewWindow,
      pin: items.pin,
      copyTags: items.copyTags,
      pasteTags: items.pasteTags,
      rate: edits.rate,
      label: edits.label,
      openCompare: views.openCompare,
      openCull: views.openCull,
      openPresentation: views.openPresentation,
      openQuick: views.openQuick,
      openViewer: views.openViewer,
      closeQuick: views.closeQuick,
      closeViewer: views.closeViewer,
      stepView: views.stepView,
      goBack,
      askRename,
      askAddTag,
      undo: edits.runUndo,
      toggleSubfolders,
      toggleGrayscale,
      toggleOnTop: () => void toggleKeptOnTop(),
      togglePlugins,
      toggleActions: toggleActionsPanel,
      textSelected: () => {
        const s = window.getSelection();
        return !!s && !s.isCollapsed && s.toString() !== "";
      },
    }),
    [
      live,
      dispatch,
      gridRef,
      viewRef,
      searchRef,
      dialogRef,
      navigate,
      updateSettings,
      openFilterSection,
      clearFilter,
      targets,
      zoomStep,
      setZoom,
      goBack,
      askRename,
      askAddTag,
      toggleSubfolders,
      togglePlugins,
      openExport,
      openPeriphery,
      setNewFolderSignal,
      setLibraryMenuSignal,
      views,
      edits,
      items,
    ],
  );

  const runCommand = useCallback((id: CommandId | MenuKeyId): boolean => runWindowRow(host, id), [host]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const { browse: b, settings: s } = live.current;
      const ctx = keyContext(b.viewerId !== null, b.quickId !== null);
      const active = document.activeElement;
      const layers = layersOpen();
      // A menu whose search lost the focus (or that has none) still holds the keys typed at it.
      const inField = isEditableTarget(active) || isInOverlay(active) || layers.length > 0;
      const composing = e.isComposing;
      if (!inField && !composing) {
        const binding = bindingOfEvent(e);
        const action = binding ? actionForKey(binding) : null;
        if (action) {
          e.preventDefault();
          items.runAction(action);
          return;
        }
      }
      let cmd = resolveKey(e, ctx, inField || composing);
      // The key that opened a popover closes it again, when that popover is all that is open.
      if (cmd === null && !composing && layers.length > 0 && !isEditableTarget(active) && !isInOverlay(active)) {
        const own = resolveKey(e, ctx, false);
        if (own !== null && layers.every((l) => l === own)) cmd = own;
      }
      if (cmd && runWindowRow(host, cmd)) {
        e.preventDefault();
        return;
      }
      if (inField || composing) return;
      const entry = menuKeyFor(bindingOfEvent(e), ctx);
      if (entry && runWindowRow(host, entry)) {
        e.preventDefault();
        return;
      }
      if ((ctx === "viewer" || ctx === "quick") && viewRef.current?.videoKey(e)) {
        e.preventDefault();
        return;
      }
      const action = fixedKeyAction(e, ctx, false, s.spaceMode);
      if (!action) return;
      e.preventDefault();
      runWindowKey(host, action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [live, viewRef, host, items]);

  return { runCommand, host };
}
