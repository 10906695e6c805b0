// A window that opens on a grid of pictures renders its side panes (sidebar, toolbar,
// inspector) once the grid's first thumbnail is painted (bounded): boxes of their size stand in
// their place until then, so the grid keeps its place, and the panes' first render, style,
// fonts and layout come after the pictures instead of in front of them.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  STARTUP_WAIT_MS,
  afterNextPaint,
  firstThumbnailPending,
  holdWindowShown,
  untilFirstThumbnailPaintedOr,
} from "../../entry/startupMarks";
import { clampSidebarWidth } from "./sidebar/Sidebar";
import { toolbarPad } from "./toolbar/Toolbar";

/**
 * Whether the panes render yet: at once unless `gridFirst` (read at the first render only) and a
 * start-up is still waiting for its first thumbnail; then once it is painted, and never back.
 * While they wait, the rest of the work that waits for the first pictures waits for them to be
 * drawn too, so that it does not come between the pictures and the panes.
 */
export function usePanesIn(gridFirst: boolean): boolean {
  const [panesIn, setPanesIn] = useState(() => !(gridFirst && firstThumbnailPending()));
  const hold = useRef<(() => void) | null>(null);
  // Before any effect of the window asks to wait for its start.
  useLayoutEffect(() => {
    if (!panesIn) hold.current = holdWindowShown();
    return () => hold.current?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- taken once, at the first render's commit
  }, []);
  useEffect(() => {
    if (panesIn) {
      const release = hold.current;
      if (release) afterNextPaint(release);
      return;
    }
    let live = true;
    void (untilFirstThumbnailPaintedOr(STARTUP_WAIT_MS) ?? Promise.resolve()).then(() => {
      if (live) setPanesIn(true);
    });
    return () => {
      live = false;
    };
  }, [panesIn]);
  return panesIn;
}

export function SidebarFrame({ width }: { width: number }) {
  return <aside className="sidebar" style={{ width: clampSidebarWidth(width) }} aria-hidden="true" />;
}

export function ToolbarFrame({ showSidebar }: { showSidebar: boolean }) {
  return <div className="toolbar tb" style={toolbarPad(showSidebar)} aria-hidden="true" />;
}

export function InspectorFrame({ width }: { width: number }) {
  return <aside className="ins" style={{ width }} aria-hidden="true" />;
}
