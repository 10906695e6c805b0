// A window that opens on a grid of pictures renders its side panes (sidebar, toolbar,
// inspector) once the grid's first thumbnail is painted (bounded): boxes of their size stand in
// their place until then, so the grid keeps its place, and the panes' first render, style,
// fonts and layout come after the pictures instead of in front of them.
import { useEffect, useState } from "react";
import { afterFirstPictures, firstThumbnailPending } from "../../entry/startupMarks";
import { clampSidebarWidth } from "./sidebar/Sidebar";
import { toolbarPad } from "./toolbar/Toolbar";

/**
 * Whether the panes render yet: at once unless `gridFirst` (read at the first render only) and a
 * start-up is still waiting for its first thumbnail; then once it is painted, and never back.
 */
export function usePanesIn(gridFirst: boolean): boolean {
  const [panesIn, setPanesIn] = useState(() => !(gridFirst && firstThumbnailPending()));
  useEffect(() => {
    if (panesIn) return;
    let live = true;
    void afterFirstPictures().then(() => {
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
