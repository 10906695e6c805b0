// What the item commands do beyond editing: trash and restore, tags copied
// and pasted, paths and files copied, the file manager and other programs,
// pins, thumbnails, a new folder, select all, copies into a source folder and
// stored actions.
import { useCallback, useState, type Dispatch, type SetStateAction } from "react";
import * as plain from "../../../api/generated/plain";
import { getLibraryKey } from "../../../api/client";
import type { ItemRow } from "../../../api/generated/commands";
import { pinFirstTen } from "../../../api/sideWindows";
import * as keyed from "../../../api/generated/keyed";
import { translate } from "../../../i18n";
import { playSound } from "../../../settings/sounds";
import { runSteps, type Action } from "../../actions/actionsModel";
import { formatCount, newRandomSeed } from "../model/location";
import { errorText, type ToastsApi } from "../model/toasts";
import type { UndoManager } from "../model/undo";
import { copyText } from "../common/clipboard";
import { copyErrorMessage, copyReportText, copyTarget, distinctDirs, itemsToCopy } from "../model/copyInto";
import type { BrowseDispatch, Live } from "./live";

/** The back end's refusal when every file to pin is a symbolic link. */
const PIN_ONLY_LINKS = "pin-only-links";

/** A copy into a source folder waiting for the user's yes. */
export interface CopyAsk {
  dest: string;
  name: string;
  ids: number[];
  folderId: number;
  subPath: string | null;
}

export interface ItemOperationsDeps {
  live: Live;
  dispatch: BrowseDispatch;
  rowOf: (id: number) => ItemRow | null;
  targets: () => number[];
  undo: UndoManager;
  toasts: ToastsApi;
  reloadAll: () => void;
  reloadList: () => void;
  addTagsTo: (ids: number[], names: string[]) => void;
  addToVFolder: (folderId: number, ids: number[], name?: string) => void;
  setCopiedTags: Dispatch<SetStateAction<string[]>>;
}

export function useItemOperations({
  live,
  dispatch,
  rowOf,
  targets,
  undo,
  toasts,
  reloadAll,
  reloadList,
  addTagsTo,
  addToVFolder,
  setCopiedTags,
}: ItemOperationsDeps) {
  const [copyAsk, setCopyAsk] = useState<CopyAsk | null>(null);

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
    [live, dispatch, undo, toasts, reloadAll],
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
    [dispatch, undo, toasts, reloadAll],
  );

  const copyTags = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      Promise.all(ids.slice(0, 50).map((id) => plain.item_detail({ id }))).then(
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
    [toasts, setCopiedTags],
  );

  const pasteTags = useCallback(
    (ids: number[]) => {
      const tags = live.current.copiedTags;
      if (tags.length > 0) addTagsTo(ids, tags);
    },
    [live, addTagsTo],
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

  const copyFolderPaths = useCallback(
    (ids: number[]) => {
      const paths = ids.map((id) => rowOf(id)?.path).filter((p): p is string => !!p);
      if (paths.length === 0) return;
      copyText(distinctDirs(paths).join("\n")).then(
        () => toasts.show(translate("app.copied")),
        (e: unknown) => toasts.showError(translate("app.couldNotCopyFiles"), e),
      );
    },
    [rowOf, toasts],
  );

  const copyFiles = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      keyed.copy_files({ ids }).then(
        (n) => toasts.show(translate("app.filesCopied", { n: formatCount(n) })),
        (e: unknown) => toasts.showError(translate("app.couldNotCopyFiles"), e),
      );
    },
    [toasts],
  );

  const revealItems = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      keyed.reveal_in_finder({ id: ids[0] }).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenFinder"), e));
    },
    [toasts],
  );

  const openDefaultApp = useCallback(
    (ids: number[]) => {
      for (const id of ids.slice(0, 5))
        keyed.open_default({ id }).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenTheFile"), e));
    },
    [toasts],
  );

  const openNewWindow = useCallback(
    (ids: number[]) => {
      for (const id of ids.slice(0, 10))
        keyed.open_item_window({ id }).catch((e: unknown) => toasts.showError(translate("iw.failed"), e));
    },
    [toasts],
  );

  const pin = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      pinFirstTen(ids).catch((e: unknown) => {
        const err = errorText(e);
        toasts.show(translate("pin.failed", { err: err === PIN_ONLY_LINKS ? translate("pin.onlyLinks") : err }));
      });
    },
    [toasts],
  );

  const refreshThumbs = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      toasts.show(translate("app.refreshingThumbnails"));
      keyed.refresh_thumbnail({ ids }).then(reloadList, (e: unknown) =>
        toasts.showError(translate("app.couldNotRefreshThumbnails"), e),
      );
    },
    [toasts, reloadList],
  );

  const newFolderWith = useCallback(
    (ids: number[]) => {
      if (ids.length === 0) return;
      const name = translate("app.newFolderWith");
      keyed.create_vfolder({ parentId: null, name }).then(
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
    plain.query_ids({ query: q }).then(
      (ids) => dispatch({ type: "select", ids }),
      () => dispatch({ type: "select", ids: loaded() }),
    );
  }, [live, dispatch]);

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
    [live, rowOf, toasts],
  );

  const cancelCopy = useCallback(() => setCopyAsk(null), []);

  const confirmCopy = useCallback(() => {
    const ask = copyAsk;
    setCopyAsk(null);
    if (!ask) return;
    keyed.copy_into_library({ dest: ask.dest, paths: [], copies: true, itemIds: ask.ids }).then(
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
  }, [copyAsk, dispatch, toasts, reloadAll]);

  // ---- stored actions ----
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
        itemDetail: (id: number) => plain.item_detail({ id }),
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
    [live, targets, toasts, undo, reloadAll],
  );

  return {
    trash,
    restore,
    copyTags,
    pasteTags,
    copyPaths,
    copyFolderPaths,
    copyFiles,
    revealItems,
    openDefaultApp,
    openNewWindow,
    pin,
    refreshThumbs,
    newFolderWith,
    selectAll,
    copyAsk,
    askCopyInto,
    cancelCopy,
    confirmCopy,
    runAction,
  };
}

export type ItemOperations = ReturnType<typeof useItemOperations>;
