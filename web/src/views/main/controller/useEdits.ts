// Edits of items, each undoable where the undo history knows it: ratings and
// colour labels shown at once (optimistic), titles, notes, links, tags and
// virtual-folder membership, and undo and redo themselves.
import { useCallback, type Dispatch, type SetStateAction } from "react";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import type { ItemRow } from "../../../api/generated/commands";
import { translate } from "../../../i18n";
import { optimisticEdit } from "../model/loader";
import { formatCount } from "../model/location";
import { errorText, type ToastsApi } from "../model/toasts";
import { undoKindKey, type UndoManager } from "../model/undo";
import type { Live } from "./live";
import { writeLastVFolder } from "./storage";
import { labelToSet } from "./targets";

export interface EditsDeps {
  live: Live;
  rowOf: (id: number) => ItemRow | null;
  undo: UndoManager;
  toasts: ToastsApi;
  reloadAll: () => void;
  setDetailKey: Dispatch<SetStateAction<number>>;
  setLastVFolder: Dispatch<SetStateAction<number | null>>;
}

export function useEdits({ live, rowOf, undo, toasts, reloadAll, setDetailKey, setLastVFolder }: EditsDeps) {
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
    [live, rowOf, undo, saveFail],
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
    [live, rowOf, undo, saveFail],
  );

  const setTitleOf = useCallback(
    (id: number, title: string | null) => {
      const l = live.current.list;
      void optimisticEdit(l, {
        ids: [id],
        fields: { title },
        oldFields: (i) => rowOf(i) ?? undefined,
        run: () => keyed.set_title({ id, title: title ?? "" }),
        name: "title",
        onFail: saveFail("app.name"),
      });
    },
    [live, rowOf, saveFail],
  );

  const setNote = useCallback(
    (ids: number[], note: string) => {
      void Promise.all(ids.map((id) => undo.setNote(id, note))).then(
        () => setDetailKey((k) => k + 1),
        (e: unknown) => toasts.showError(translate("app.couldNotSaveTheNote"), e),
      );
    },
    [undo, toasts, setDetailKey],
  );

  const setUrl = useCallback(
    (ids: number[], url: string) => {
      void Promise.all(ids.map((id) => keyed.set_url({ id, url }))).then(
        () => setDetailKey((k) => k + 1),
        (e: unknown) => toasts.showError(translate("app.couldNotSaveTheUrl"), e),
      );
    },
    [toasts, setDetailKey],
  );

  const openLink = useCallback(
    (url: string) => {
      plain.open_url({ url }).catch((e: unknown) => toasts.show(translate("app.linkErr", { err: errorText(e) })));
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
          const folderName =
            name ?? live.current.sidebar.vfolders.find((f) => f.id === folderId)?.name ?? translate("app.folder");
          toasts.show(translate("app.addedTo", { n: formatCount(ids.length), name: folderName }));
          reloadAll();
        },
        (e: unknown) => toasts.showError(translate("app.couldNotAddToThe"), e),
      );
    },
    [live, undo, toasts, reloadAll, setLastVFolder],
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

  return {
    rate,
    label,
    setTitleOf,
    setNote,
    setUrl,
    openLink,
    addTagsTo,
    removeTagsFrom,
    addToVFolder,
    removeFromVFolder,
    runUndo,
  };
}

export type Edits = ReturnType<typeof useEdits>;
