// The window's commands by id, as shortcuts, menus and the palette run them,
// and its keys: stored actions first, then the shortcut table, then the keys
// of the grid and the viewer.
// The build runs no React compiler, so the callbacks here are memoised by hand
// and the compiler's view of their dependencies does not apply.
/* eslint-disable react-hooks/preserve-manual-memoization */
import { useCallback, useEffect, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { UiPatch } from "../../../settings/uiStore";
import type { UiSettings } from "../../../settings/uiSettings";
import { actionForKey } from "../../actions/actionsModel";
import { toggleActionsPanel } from "../../actions/panelState";
import { toggleGrayscale, toggleOnTop } from "../../review/displayModes";
import type { ItemGridHandle } from "../grid/ItemGrid";
import { bindingOfEvent, resolveKey, isTextField as isEditableTarget } from "../model/shortcuts";
import type { Location, SystemKey } from "../model/location";
import { idRange } from "../model/selection";
import { arrowTarget, fixedKeyAction, isInOverlay, keyContext, type KeyAction, type LabelColor } from "./keys";
import type { DialogsApi } from "./dialogs";
import type { BrowseDispatch, Live } from "./live";
import type { Edits } from "./useEdits";
import type { ItemOperations } from "./useItemOperations";
import type { PeripheryDialog, ViewHandle } from "./types";
import type { Selection } from "./useSelection";

export interface ShortcutCommandsDeps {
  live: Live;
  dispatch: BrowseDispatch;
  gridRef: RefObject<ItemGridHandle | null>;
  viewRef: RefObject<ViewHandle | null>;
  searchRef: RefObject<HTMLInputElement | null>;
  dialogRef?: RefObject<((id: string) => boolean) | null>;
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
          edits.addToVFolder(last, targets());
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
          items.selectAll();
          return true;
        case "item.trash":
          items.trash(targets());
          return true;
        case "item.removeFromFolder":
          if (loc.kind !== "vfolder") return false;
          edits.removeFromVFolder(loc.id, targets());
          return true;
        case "item.refreshThumb":
          items.refreshThumbs(targets());
          return true;
        case "item.copyPath":
          items.copyPaths(targets());
          return true;
        case "item.reveal":
          items.revealItems(targets());
          return true;
        case "item.openDefault":
          items.openDefaultApp(targets());
          return true;
        case "item.openNewWindow":
          items.openNewWindow(targets());
          return true;
        case "compare":
          views.openCompare(targets());
          return true;
        case "cull":
          views.openCull();
          return true;
        case "view.presentation":
          if (live.current.list.items.length === 0) return false;
          views.openPresentation();
          return true;
        case "view.grayscale":
          toggleGrayscale();
          return true;
        case "window.onTop":
          toggleOnTop();
          return true;
        case "plugin.toggle":
          togglePlugins();
          return true;
        case "actions.toggle":
          toggleActionsPanel();
          return true;
        case "item.pin": {
          const ids = targets();
          if (ids.length === 0) return false;
          items.pin(ids);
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
          items.copyTags(targets());
          return true;
        case "tags.paste":
          items.pasteTags(targets());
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
          edits.runUndo(false);
          return true;
        case "edit.redo":
          edits.runUndo(true);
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
        // Not built yet:
        // folder.addSelected, item.copyFile.
        default:
          return dialogRef?.current?.(id) ?? false;
      }
    },
    [
      live,
      viewRef,
      dialogRef,
      navigate,
      openFilterSection,
      updateSettings,
      clearFilter,
      focusSearch,
      targets,
      zoomStep,
      setZoom,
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

  // ---- the window's keys ----
  const doKeyAction = useCallback(
    (a: KeyAction) => {
      const { browse: b, list: l } = live.current;
      switch (a.type) {
        case "zoomStep":
          zoomStep(a.dir);
          return;
        case "label":
          edits.label(targets(), a.color satisfies LabelColor);
          return;
        case "rate": {
          const ids = targets();
          edits.rate(ids, a.rating);
          if (!a.advance) return;
          if (b.viewerId !== null || b.quickId !== null) views.stepView(1);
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
          if (b.viewerId !== null) views.closeViewer();
          else views.closeQuick();
          return;
        case "step":
          views.stepView(a.delta);
          return;
        case "nothing":
          return;
        case "scrollPage":
          gridRef.current?.scrollPage(a.dir);
          return;
        case "quickLook":
          if (b.focus !== null) views.openQuick(b.focus);
          return;
        case "openViewer":
          if (b.focus !== null) views.openViewer(b.focus);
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
    [live, dispatch, gridRef, zoomStep, targets, goBack, views, edits],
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
          items.runAction(action);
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
  }, [live, viewRef, runCommand, doKeyAction, items]);

  return runCommand;
}
