// The selection and what shows the items: the viewer, quick look, compare,
// cull and presentation, and the reveal of items a list has yet to load.
// The build runs no React compiler, so the callbacks here are memoised by hand
// and the compiler's view of their dependencies does not apply.
/* eslint-disable react-hooks/preserve-manual-memoization */
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import * as keyed from "../../../api/generated/keyed";
import { translate } from "../../../i18n";
import { presentationInput } from "../../review/presentationModel";
import type { ItemGridHandle } from "../grid/ItemGrid";
import type { ItemListState } from "../model/loader";
import { checkReveal, pendingReveal, type PendingReveal } from "../model/location";
import { boxSelect as boxSelection, clickSelect, contextSelect, dragStart, type SelectionState } from "../model/selection";
import type { ToastsApi } from "../model/toasts";
import { selectionOf, targetsOf, type BrowseDispatch, type Live } from "./live";
import type { BrowseState } from "./state";

export type Review =
  | { kind: "compare"; ids: number[] }
  | { kind: "cull"; startId: number | null }
  | { kind: "presentation"; ids: number[]; start: number };

export interface SelectionDeps {
  live: Live;
  dispatch: BrowseDispatch;
  gridRef: RefObject<ItemGridHandle | null>;
  toasts: ToastsApi;
  refreshSidebarNow: () => void;
  browse: BrowseState;
  list: ItemListState;
}

export function useSelection({ live, dispatch, gridRef, toasts, refreshSidebarNow, browse, list }: SelectionDeps) {
  const [review, setReview] = useState<Review | null>(null);

  const scrollTo = useCallback(
    (id: number) => {
      const i = live.current.list.items.indexOf(id);
      if (i >= 0) gridRef.current?.scrollToIndex(i);
    },
    [live, gridRef],
  );

  const select = useCallback(
    (ids: Iterable<number>, anchor?: number | null, focus?: number | null) => {
      dispatch({ type: "select", ids, anchor, focus });
    },
    [dispatch],
  );

  const setSelection = useCallback(
    (sel: SelectionState) => dispatch({ type: "select", ids: sel.ids, anchor: sel.anchor, focus: sel.focus }),
    [dispatch],
  );

  const clickItem = useCallback(
    (index: number, mods: { shift: boolean; mod: boolean }) => {
      const { browse: b, list: l } = live.current;
      if (index < 0 || index >= l.items.length) return;
      setSelection(clickSelect(l.items, selectionOf(b), index, mods));
    },
    [live, setSelection],
  );

  const boxSelect = useCallback(
    (ids: Iterable<number>, item?: number | null) => {
      setSelection(boxSelection(selectionOf(live.current.browse), ids, item));
    },
    [live, setSelection],
  );

  const contextItem = useCallback(
    (id: number) => {
      setSelection(contextSelect(selectionOf(live.current.browse), id));
    },
    [live, setSelection],
  );

  const dragIds = useCallback(
    (id: number) => {
      const started = dragStart(selectionOf(live.current.browse), id);
      setSelection(started.selection);
      return started.ids;
    },
    [live, setSelection],
  );

  const backgroundClick = useCallback(() => dispatch({ type: "select", ids: [] }), [dispatch]);

  const openViewer = useCallback((id: number) => dispatch({ type: "openViewer", id }), [dispatch]);
  const openQuick = useCallback((id: number) => dispatch({ type: "openQuick", id }), [dispatch]);
  const closeQuick = useCallback(() => dispatch({ type: "closeQuick" }), [dispatch]);
  const closeViewer = useCallback(() => {
    const focus = live.current.browse.focus;
    dispatch({ type: "closeViewer" });
    requestAnimationFrame(() => {
      if (focus !== null) scrollTo(focus);
    });
    refreshSidebarNow();
  }, [live, dispatch, refreshSidebarNow, scrollTo]);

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
  }, [live]);
  const openPresentation = useCallback(() => {
    const items = live.current.list.items;
    if (items.length === 0) return;
    const all: number[] = [];
    for (let i = 0; i < items.length; i++) all.push(items.idAt(i));
    const { ids, start } = presentationInput(targetsOf(live.current.browse, items), all);
    setReview({ kind: "presentation", ids, start });
  }, [live]);
  const closeReview = useCallback(() => setReview(null), []);

  const doubleClick = useCallback(
    (id: number) => {
      if (live.current.settings.doubleClick === "default") {
        keyed.open_default({ id }).catch((e: unknown) => toasts.showError(translate("app.couldNotOpenTheFile"), e));
      } else openViewer(id);
    },
    [live, openViewer, toasts],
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
    [live, dispatch, gridRef],
  );

  // Every item the viewer shows counts as viewed.
  useEffect(() => {
    if (browse.viewerId !== null) keyed.touch_viewed({ id: browse.viewerId }).catch(() => {});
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
  }, [dispatch, gridRef, list.items, list.loading]);

  return {
    review,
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
    openCompare,
    openCull,
    openPresentation,
    closeReview,
    revealIds,
  };
}

export type Selection = ReturnType<typeof useSelection>;
