// The sidebar's operations: each calls the back end, shows its failure as a
// toast and refreshes what it changed.
import { getLibraryKey } from "../../../api/client";
import * as plain from "../../../api/generated/plain";
import * as keyed from "../../../api/generated/keyed";
import type { QuickAccessEntry, VFolderRow } from "../../../api/generated/commands";
import { translate } from "../../../i18n";
import { buildItemFilter, emptyFilterState } from "../model/filterModel";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import type { DuplicateScan, SidebarCallbacks } from "../sidebar/sidebarProps";
import type { MainController } from "./useMainController";

export function sidebarCallbacks(c: MainController): SidebarCallbacks {
  const fail = (key: string) => (e: unknown) => c.toasts.showError(translate(key), e);
  const failWith = (key: string) => (e: unknown) => c.toasts.show(translate(key, { err: errorText(e) }));
  const refreshBoth = () => {
    c.refreshSidebarNow();
    c.reloadList();
  };
  const leaveIfAt = (id: number) => {
    if (c.location.kind === "smart" && c.location.id === id) c.navigate({ kind: "all" });
  };
  const smartRow = (id: number) => c.sidebar.smartFolders.find((s) => s.id === id);

  return {
    onExportFolder: (kind, id, name) => {
      const scope = kind === "vfolder" ? { type: "vFolder" as const, id } : { type: "smartFolder" as const, id };
      plain.query_ids({ query: { scope, filter: buildItemFilter(emptyFilterState(), "", null), sort: "title", asc: true } }).then((ids) => {
        if (ids.length === 0) c.toasts.show(translate("app.noPhotosToExport"));
        else c.dialogs.openExport(ids, "computer", translate("app.exportNamed", { name }));
      }, fail("ex.export"));
    },
    onCreateVFolder: (parentId) => c.createVFolderIn(parentId),
    onRenameVFolder: c.renameVFolderNow,
    onMoveVFolder: c.moveVFolderNow,
    onDeleteVFolder: c.deleteVFolderNow,
    onSortVFolders: c.sortVFoldersNow,
    onDuplicateVFolder: c.duplicateVFolderNow,
    onSetVFolderProps: (id, props) => {
      const before = c.sidebar.vfolders.find((f) => f.id === id);
      // Only the fields the user set; an absent one stays as shown.
      const shown: Partial<VFolderRow> = {};
      for (const [k, v] of Object.entries(props) as [string, unknown][]) if (v !== undefined && v !== null) Object.assign(shown, { [k]: v });
      c.patchVFolder(id, shown);
      keyed.set_vfolder_props({ id, props }).then(
        () => {
          c.refreshSidebarNow();
          if (before && props.showSubfolderContent !== undefined && props.showSubfolderContent !== before.showSubfolderContent)
            c.reloadList();
        },
        (e: unknown) => {
          c.refreshSidebarNow();
          failWith("app.folderPropErr")(e);
        },
      );
    },
    onDropItems: (folderId, ids) => c.addToVFolder(folderId, ids),
    onDropItemsOnSource: (folderId, subPath, ids) => c.askCopyInto(folderId, subPath, ids),

    onNewSmartGroup: () => {
      keyed
        .create_smart_folder({ parentId: null, name: translate("app.untitledGroup"), isGroup: true, rules: null })
        .then(c.refreshSidebarNow, fail("app.couldNotCreateTheGroup"));
    },
    onRenameSmartFolder: (id, name) => {
      keyed.update_smart_folder({ id, name, rules: null }).then(c.refreshSidebarNow, fail("app.couldNotRename"));
    },
    onMoveSmartFolder: (id, parentId, index) => {
      keyed.move_smart_folder({ id, parentId, index }).then(c.refreshSidebarNow, fail("app.couldNotMove"));
    },
    onDeleteSmartFolder: (id) => {
      keyed.delete_smart_folder({ id }).then(() => {
        leaveIfAt(id);
        refreshBoth();
      }, fail("app.couldNotDeleteTheSmart"));
    },
    onDuplicateSmartFolder: (id) => {
      const row = smartRow(id);
      if (!row) return;
      keyed
        .create_smart_folder({
          parentId: row.parentId ?? null,
          name: translate("app.copyOf", { name: row.name }),
          isGroup: row.isGroup,
          rules: row.rules ?? null,
        })
        .then(c.refreshSidebarNow, fail("app.couldNotDuplicate"));
    },

    onSetQuickAccess: (kind, id, on) => {
      keyed.set_quick_access({ kind, ids: [id], on }).then(c.refreshSidebarNow, failWith("app.qaSaveErr"));
    },
    onReorderQuickAccess: (entries: QuickAccessEntry[]) => {
      c.setQuickAccessShown(entries);
      keyed.reorder_quick_access({ entries: entries.map((e) => ({ kind: e.kind, id: e.id })) }).then(c.refreshSidebarNow, (e: unknown) => {
        c.refreshSidebarNow();
        failWith("app.qaOrderErr")(e);
      });
    },

    onAddSource: c.addSourceFolder,
    onRescanSource: c.rescanSourceFolder,
    onSyncXmp: c.syncXmpOfFolder,
    onRevealPath: c.revealAnyPath,
    onRemoveSource: c.removeSourceFolder,

    onDeleteLibrary: (path, name) => {
      plain.delete_library({ path }).then(() => c.toasts.show(translate("app.libDeleted", { name })), fail("app.couldNotDeleteTheLibrary"));
    },

    onFindDuplicates: (scan) => {
      void duplicateScope(c, scan).then(
        (d) => (typeof d === "string" ? c.toasts.show(d) : c.openPeriphery(d)),
        (e: unknown) => c.toasts.showError(translate("m.findDup"), e),
      );
    },
    onGoToFolder: () => c.openPeriphery({ kind: "picker", mode: "goto", ids: [] }),
    onOpenMerge: () => c.openPeriphery({ kind: "merge", key: getLibraryKey() }),
    onAddToOtherLibrary: (lib, scope, name) => c.openPeriphery({ kind: "otherLib", req: { lib, scope, name } }),

    onHideSidebar: () => c.updateSettings({ showSidebar: false }),
    toast: (text) => c.toasts.show(text),
    showError: (operation, err) => c.toasts.showError(operation, err),
  };
}

/**
 * The duplicate finder's restriction for a scan scope, under the key of the library open now, or
 * the toast that says why there is nothing to scan.
 */
export async function duplicateScope(
  c: Pick<MainController, "targets" | "query">,
  scan: DuplicateScan,
  ids: typeof plain.query_ids = plain.query_ids,
) {
  const key = getLibraryKey();
  if (scan === "all") return { kind: "duplicates" as const, restrict: null, label: translate("app.wholeLibrary"), key };
  if (scan === "selected") {
    const chosen = c.targets();
    if (chosen.length < 2) return translate("app.selectAtLeast2Photos");
    return { kind: "duplicates" as const, restrict: chosen, label: translate("app.selectedItems", { n: formatCount(chosen.length) }), key };
  }
  // The whole current list, not only the pages loaded so far.
  const listed = c.query ? await ids({ query: c.query }) : [];
  return { kind: "duplicates" as const, restrict: listed, label: translate("app.currentList", { n: formatCount(listed.length) }), key };
}
