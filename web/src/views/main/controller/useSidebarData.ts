// The sidebar's data, and the operations on its source and virtual folders:
// each calls the back end, shows its failure and refreshes what it changed.
import { useCallback, useRef, useState, type Dispatch, type SetStateAction } from "react";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { pickFolder } from "../../../api/dialogs";
import type { FolderRow, QuickAccessEntry, VFolderRow } from "../../../api/generated/commands";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate } from "../../../i18n";
import { playSound } from "../../../settings/sounds";
import { formatCount, type Location } from "../model/location";
import { errorText, type ToastsApi } from "../model/toasts";
import { syncResultText } from "../model/xmpNotices";
import type { UndoManager } from "../model/undo";
import type { Live } from "./live";
import { emptySidebarData, refreshSidebar, type SidebarData } from "../model/sidebarData";

export function useSidebarData() {
  const [sidebar, setSidebar] = useState<SidebarData>(emptySidebarData);
  const sidebarGen = useRef(0);
  const applySidebar = useCallback((patch: Partial<SidebarData>) => setSidebar((old) => ({ ...old, ...patch })), []);
  const refreshed = useRef(false);
  const refreshSidebarNow = useCallback(() => {
    const gen = ++sidebarGen.current;
    // Only the first lists wait for the first pictures: a later refresh answers what the user did.
    const shown = refreshed.current ? undefined : afterFirstPictures;
    refreshed.current = true;
    void refreshSidebar(
      {
        list_folders: plain.list_folders,
        list_vfolders: plain.list_vfolders,
        sidebar_counts: plain.sidebar_counts,
        list_tag_infos: plain.list_tag_infos,
        list_smart_folders: plain.list_smart_folders,
        list_tag_groups: plain.list_tag_groups,
        list_quick_access: plain.list_quick_access,
        proof_noted_items: plain.proof_noted_items,
      },
      applySidebar,
      () => gen === sidebarGen.current,
      undefined,
      shown,
    );
  }, [applySidebar]);
  return { sidebar, setSidebar, refreshSidebarNow };
}

export interface SidebarOperationsDeps {
  live: Live;
  toasts: ToastsApi;
  undo: UndoManager;
  navigate: (to: Location) => void;
  reloadAll: () => void;
  refreshSidebarNow: () => void;
  setSidebar: Dispatch<SetStateAction<SidebarData>>;
  setRefreshKey: Dispatch<SetStateAction<number>>;
  showStatusError: (text: string) => void;
}

export function useSidebarOperations({
  live,
  toasts,
  undo,
  navigate,
  reloadAll,
  refreshSidebarNow,
  setSidebar,
  setRefreshKey,
  showStatusError,
}: SidebarOperationsDeps) {
  const addSourceFolder = useCallback(() => {
    void pickFolder()
      .then(async (path) => {
        if (path === null) return;
        const row = await keyed.add_folder({ path });
        refreshSidebarNow();
        navigate({ kind: "folder", id: row.id });
      })
      .catch((e: unknown) => showStatusError(translate("drop.addDirFail", { err: errorText(e) })));
  }, [refreshSidebarNow, navigate, showStatusError]);

  const removeSourceFolder = useCallback(
    (id: number) => {
      keyed.remove_folder({ folderId: id }).then(
        () => {
          const loc = live.current.location;
          if (loc.kind === "folder" && loc.id === id) navigate({ kind: "all" });
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotRemoveTheFolder"), e),
      );
    },
    [live, navigate, reloadAll, toasts],
  );

  const rescanSourceFolder = useCallback(
    (id: number) => {
      keyed.rescan_folder({ folderId: id }).catch((e: unknown) => toasts.show(translate("app.rescanErr", { err: errorText(e) })));
    },
    [toasts],
  );

  const syncXmpOfFolder = useCallback(
    (id: number) => {
      toasts.show(translate("app.syncingXmp"));
      keyed.sync_xmp_folder({ folderId: id }).then(
        (r) => {
          toasts.show(syncResultText(r, translate, formatCount));
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotSyncXmp"), e),
      );
    },
    [toasts, reloadAll],
  );

  // The toolbar's Refresh: a source folder or the whole library is scanned again before everything reloads.
  const rescanLocation = useCallback(() => {
    const loc = live.current.location;
    const rescan =
      loc.kind === "folder" ? keyed.rescan_folder({ folderId: loc.id }) : loc.kind === "all" ? keyed.rescan_all() : Promise.resolve(null);
    void rescan
      .catch((e: unknown) => toasts.showError(translate("app.couldNotRescan"), e))
      .finally(reloadAll);
  }, [live, reloadAll, toasts]);

  const revealSourceFolder = useCallback(
    (folder: FolderRow, subPath?: string | null) => {
      const parts = (subPath ?? "").split("/").filter((p) => p !== "");
      const path = parts.length > 0 ? `${folder.path.replace(/\/+$/, "")}/${parts.join("/")}` : folder.path;
      plain.reveal_path({ path }).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenFinder"), e));
    },
    [toasts],
  );

  const createVFolderIn = useCallback(
    async (parentId: number | null): Promise<number | null> => {
      try {
        const row = await keyed.create_vfolder({ parentId, name: translate("tags.untitled") });
        setSidebar((s) => ({ ...s, vfolders: [...s.vfolders, row] }));
        refreshSidebarNow();
        return row.id;
      } catch (e) {
        // Inside a locked folder the refusal is "folderLocked", which the window says as the lock's own sentence.
        toasts.showError(translate("app.couldNotCreateTheFolder"), e);
        return null;
      }
    },
    [setSidebar, refreshSidebarNow, toasts],
  );

  const deleteVFolderNow = useCallback(
    (id: number) => {
      keyed.delete_vfolder({ id }).then(
        () => {
          if (live.current.settings.soundDeleteFolder) playSound("deleteFolder");
          const loc = live.current.location;
          if (loc.kind === "vfolder" && loc.id === id) navigate({ kind: "all" });
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotDeleteTheFolder"), e),
      );
    },
    [live, navigate, reloadAll, toasts],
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
      keyed.sort_vfolders({ parentId, recursive, asc }).then(refreshSidebarNow, (e: unknown) =>
        toasts.showError(translate("app.couldNotSort"), e),
      );
    },
    [refreshSidebarNow, toasts],
  );

  const duplicateVFolderNow = useCallback(
    (id: number) => {
      keyed.duplicate_vfolder({ id }).then(refreshSidebarNow, (e: unknown) =>
        toasts.showError(translate("app.couldNotDuplicateTheFolder"), e),
      );
    },
    [refreshSidebarNow, toasts],
  );

  const patchVFolder = useCallback(
    (id: number, props: Partial<VFolderRow>) => {
      setSidebar((s) => ({ ...s, vfolders: s.vfolders.map((f) => (f.id === id ? { ...f, ...props } : f)) }));
    },
    [setSidebar],
  );

  const toggleSubfolders = useCallback(() => {
    const loc = live.current.location;
    if (loc.kind !== "vfolder") return;
    const on = !(live.current.sidebar.vfolders.find((f) => f.id === loc.id)?.showSubfolderContent ?? false);
    patchVFolder(loc.id, { showSubfolderContent: on });
    keyed.set_vfolder_props({ id: loc.id, props: { showSubfolderContent: on } }).then(
      () => {
        refreshSidebarNow();
        setRefreshKey((k) => k + 1);
      },
      (e: unknown) => {
        refreshSidebarNow();
        toasts.show(translate("app.folderPropErr", { err: errorText(e) }));
      },
    );
  }, [live, patchVFolder, refreshSidebarNow, setRefreshKey, toasts]);

  const setQuickAccessShown = useCallback(
    (entries: QuickAccessEntry[]) => {
      setSidebar((s) => ({ ...s, quickAccess: entries }));
    },
    [setSidebar],
  );

  const revealAnyPath = useCallback(
    (path: string) => {
      plain.reveal_path({ path }).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenFinder"), e));
    },
    [toasts],
  );

  return {
    addSourceFolder,
    removeSourceFolder,
    rescanSourceFolder,
    syncXmpOfFolder,
    rescanLocation,
    revealSourceFolder,
    createVFolderIn,
    deleteVFolderNow,
    renameVFolderNow,
    moveVFolderNow,
    sortVFoldersNow,
    duplicateVFolderNow,
    patchVFolder,
    toggleSubfolders,
    setQuickAccessShown,
    revealAnyPath,
  };
}
