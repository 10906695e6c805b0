// The main window: sidebar | toolbar, filter bar, centre, status line | inspector.
// The children get their slices of the shared state from the controller.
import { useEffect, useMemo } from "react";
import { onLibrarySwitched } from "../../api/client";
import type { ItemRow } from "../../api/generated/commands";
import "../../styles/shortcut.css";
import "../../styles/main.css";
import "./MainView.css";
import { useMainController, type MainController } from "./controller/useMainController";
import Inspector from "./inspector/Inspector";
import QuickLook from "./viewer/QuickLook";
import Viewer from "./viewer/Viewer";
import { formatCount } from "./model/location";

/** The library switch subscription of the whole window life: the command client's key follows every switch. */
function useLibraryKeyFollower(): void {
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    onLibrarySwitched(() => {})
      .then((end) => {
        if (gone) end();
        else stop = end;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}

function neighbours(c: MainController, id: number): { index: number; prev: ItemRow | null; next: ItemRow | null } {
  const items = c.list.items;
  const index = items.indexOf(id);
  return {
    index,
    prev: index > 0 ? items.at(index - 1) : null,
    next: index >= 0 && index + 1 < items.length ? items.at(index + 1) : null,
  };
}

export default function MainView() {
  useLibraryKeyFollower();
  const c = useMainController();
  const { settings, browse } = c;

  const viewerItem = browse.viewerId !== null ? c.rowOf(browse.viewerId) : null;
  const quickItem = browse.quickId !== null ? c.rowOf(browse.quickId) : null;

  const inspectorItems = useMemo(() => {
    if (viewerItem) return [viewerItem];
    const rows: ItemRow[] = [];
    for (const id of browse.selection) {
      const row = c.rowOf(id);
      if (row) rows.push(row);
    }
    return rows;
  }, [viewerItem, browse.selection, c]);

  const tagCounts = useMemo(() => c.sidebar.tagInfos.map((x) => ({ name: x.name, count: x.count })), [c.sidebar.tagInfos]);

  return (
    <div className="app main-window" data-testid="main-window">
      {settings.showSidebar && (
        <div className="main-sidebar" data-testid="sidebar-place">
          {/* The sidebar plugs in here. */}
        </div>
      )}
      <div className="main-centre">
        {/* The toolbar and the filter bar plug in here. */}
        <div className="main-content" data-testid="centre">
          {c.emptyText !== null && c.list.items.length === 0 && (
            <div className="main-empty" data-testid="empty-text">
              {c.emptyText}
            </div>
          )}
          {viewerItem &&
            (() => {
              const n = neighbours(c, viewerItem.id);
              return (
                <Viewer
                  item={viewerItem}
                  index={n.index}
                  count={c.list.items.length}
                  prev={n.prev}
                  next={n.next}
                  onPrev={() => c.stepView(-1)}
                  onNext={() => c.stepView(1)}
                  onClose={c.closeViewer}
                  notedIds={c.sidebar.notedIds}
                  settings={settings}
                  toast={(text) => c.toasts.show(text)}
                  handleRef={c.viewRef}
                />
              );
            })()}
          {!viewerItem &&
            quickItem &&
            (() => {
              const n = neighbours(c, quickItem.id);
              return (
                <QuickLook
                  item={quickItem}
                  prev={n.prev}
                  next={n.next}
                  onPrev={() => c.stepView(-1)}
                  onNext={() => c.stepView(1)}
                  onClose={c.closeQuick}
                  settings={settings}
                  handleRef={c.viewRef}
                />
              );
            })()}
        </div>
        <StatusLine c={c} />
      </div>
      {settings.showInspector && (
        <Inspector
          items={inspectorItems}
          detailKey={c.detailKey}
          renameSignal={c.renameSignal}
          tagSignal={c.tagSignal}
          tags={tagCounts}
          notedIds={c.sidebar.notedIds}
          title={c.title}
          totals={c.totals}
          width={settings.inspectorW}
          onResize={(w) => c.updateSettings({ inspectorW: w })}
          onSetTitle={c.setTitleOf}
          onSetNote={c.setNote}
          onSetUrl={c.setUrl}
          onOpenUrl={c.openLink}
          onAddTags={c.addTagsTo}
          onRemoveTags={c.removeTagsFrom}
          onGoToTag={(name) => c.navigate({ kind: "tag", name })}
          onGoToVFolder={(id) => c.navigate({ kind: "vfolder", id })}
          onRemoveFromVFolder={c.removeFromVFolder}
          onOpenFolderPicker={() => {}}
          onRate={c.rate}
          onFindColor={c.findColor}
        />
      )}
      <div className="main-toasts" data-testid="toasts">
        {c.toasts.toasts.map((toast) => (
          <div key={toast.id} className="main-toast" data-testid="toast">
            <span>{toast.text}</span>
            {toast.action && (
              <button
                type="button"
                onClick={() => {
                  c.toasts.dismiss(toast.id);
                  toast.action?.run();
                }}
              >
                {toast.action.label}
              </button>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

function StatusLine({ c }: { c: MainController }) {
  const folder = c.scanning ? c.sidebar.folders.find((f) => f.id === c.scanning?.folderId) : undefined;
  const parts: string[] = [];
  if (c.scanning) parts.push(`${c.t("app.scanning")} ${folder?.name ?? ""} · ${formatCount(c.scanning.seen)}`);
  if (c.warm) parts.push(`${formatCount(c.warm.done)} / ${formatCount(c.warm.total)}`);
  if (c.list.loading && c.browse.search === "" && c.list.total > 0)
    parts.push(`${formatCount(c.list.items.length)} / ${formatCount(c.list.total)}`);
  if (parts.length === 0 && !c.statusError) return null;
  return (
    <div className="main-status" data-testid="status-line">
      {parts.map((p) => (
        <span key={p}>{p}</span>
      ))}
      {c.statusError && <span className="main-status-error">{c.statusError}</span>}
    </div>
  );
}
