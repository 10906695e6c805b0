// What the window learns at start and from the back end's events for as long
// as it lives: the library, its sidebar and list, scans and warm-up, the
// menu's commands, captures, sidecars that wait for a
// later try, a damaged library file and what plugins ask.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { subscribe } from "../../../api/client";
import {
  onLibrarySwitched,
  onMenuUndo,
  onMenuZoom,
  onPluginNotify,
  onPluginOpenItem,
  onPluginSelect,
  onScreenshotAdded,
  onScreenshotFailed,
} from "../../../api/events";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate } from "../../../i18n";
import { playSound } from "../../../settings/sounds";
import { setThumbBgLibrary } from "../grid/thumbBg";
import { resolveKey, isTextField as isEditableTarget } from "../model/shortcuts";
import { announceCollectBatch, CollectGatherer } from "../model/collectBatch";
import { formatCount, type Location } from "../model/location";
import type { ToastsApi } from "../model/toasts";
import type { UndoManager } from "../model/undo";
import { onScreenshotAddedEvent, onScreenshotFailedEvent, type ScreenshotHost } from "../prefs/screenshots";
import { isInOverlay, keyContext } from "../model/windowKeys";
import type { CommandId } from "../model/commands";
import type { BrowseDispatch, Live } from "./live";
import type { SidebarData } from "../model/sidebarData";
import { subscribeAll } from "../common/subscribeAll";
import { endStartWatch } from "../model/startChanges";
import { onXmpConflicts, onXmpWriteWaiting } from "../model/xmpNotices";

export const EVENT_RELOAD_MS = 300;
export const OUTSIDE_EDITORS = ["captureOne", "photoshop"] as const;

export interface ScanningEntry {
  folderId: number;
  seen: number;
}

export interface WarmUp {
  done: number;
  total: number;
}

export interface AppEventsDeps {
  live: Live;
  dispatch: BrowseDispatch;
  undo: UndoManager;
  toasts: ToastsApi;
  navigate: (to: Location) => void;
  revealIds: (ids: number[]) => void;
  /** The folder picker in add mode, for items that arrived ("Ask where to save"). */
  askSave: (ids: number[]) => void;
  runCommand: (id: CommandId) => boolean;
  refreshSidebarNow: () => void;
  showStatusError: (text: string) => void;
  setSidebar: Dispatch<SetStateAction<SidebarData>>;
  setLibraryName: Dispatch<SetStateAction<string>>;
  setRefreshKey: Dispatch<SetStateAction<number>>;
  setResetKey: Dispatch<SetStateAction<number>>;
  setDetailKey: Dispatch<SetStateAction<number>>;
}

export function useAppEvents({
  live,
  dispatch,
  undo,
  toasts,
  navigate,
  revealIds,
  askSave,
  runCommand,
  refreshSidebarNow,
  showStatusError,
  setSidebar,
  setLibraryName,
  setRefreshKey,
  setResetKey,
  setDetailKey,
}: AppEventsDeps) {
  const [scanMap, setScanMap] = useState<ReadonlyMap<number, number>>(new Map());
  const [warm, setWarm] = useState<WarmUp | null>(null);
  const [outsideEditors, setOutsideEditors] = useState<string[]>([]);
  const scheduled = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    refreshSidebarNow();
    // Each outside editor that answers an empty request is there to open items with.
    void afterFirstPictures().then(() => {
      for (const app of OUTSIDE_EDITORS)
        keyed.open_with({ ids: [], app }).then(
          () => setOutsideEditors((list) => (list.includes(app) ? list : [...list, app])),
          () => {},
        );
    });
    plain.list_libraries().then(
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
    afterFirstPictures()
      .then(() => plain.app_folder_name())
      .then(
        (name) => {
          if (name !== "") appName = name;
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
      askSave,
      playSound: () => playSound("screenshot"),
      notify: (title, body) => void plain.show_notification({ title, body }).catch(() => {}),
      focused: () => document.hasFocus(),
      appName: () => appName,
    });
    const showCollected = (ids: number[], folderId: number | null) => {
      navigate(folderId === null ? { kind: "all" } : { kind: "folder", id: folderId });
      revealIds(ids);
    };
    const gatherer = new CollectGatherer((batch) =>
      announceCollectBatch(batch, {
        settings: live.current.settings,
        t: translate,
        toast: (text, action) => toasts.show(text, action),
        show: showCollected,
        askSave,
        playSound: () => playSound("extension"),
        notify: (title, body) => void plain.show_notification({ title, body }).catch(() => {}),
        focused: () => document.hasFocus(),
      }),
    );
    const stop = subscribeAll([
      () =>
        subscribe("library-changed", reloadSoon).then((end) => {
          // What changed before this window listened, since its first page was asked.
          if (endStartWatch()) reloadSoon();
          return end;
        }),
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
        onPluginSelect((ids) => {
          dispatch({ type: "select", ids });
        }),
      () =>
        onPluginOpenItem((id) => {
          if (live.current.list.items.indexOf(id) >= 0) dispatch({ type: "openViewer", id });
          else toasts.show(translate("app.aPluginTriedToOpen"));
        }),
      () =>
        onPluginNotify(({ name, text }) => {
          toasts.show(`${name}: ${text}`);
        }),
      () => subscribe("xmp-write-waiting", (p) => onXmpWriteWaiting(p)),
      () => subscribe("xmp-conflicts", (p) => onXmpConflicts(p)),
      () =>
        subscribe("auto-import-added", (p) => {
          if (p.notify) toasts.show(translate("app.autoImportAdded", { n: formatCount(p.count) }));
        }),
      () => subscribe("collect-batch", (p) => gatherer.push(p)),
      () => subscribe("collect-reveal", ({ ids, folderId }) => showCollected(ids, folderId ?? null)),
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
      gatherer.dispose();
      if (scheduled.current !== null) clearTimeout(scheduled.current);
    };
    // Subscriptions live as long as the window; the callbacks read the live state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { scanMap, warm, outsideEditors };
}

/** The page's own editing commands, for keys and menus that belong to a text field. */
function pageCommand(name: "selectAll" | "undo" | "redo"): void {
  // The page has no other way to run its own undo stack.
  // eslint-disable-next-line @typescript-eslint/no-deprecated
  document.execCommand(name);
}
