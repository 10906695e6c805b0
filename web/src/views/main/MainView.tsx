// The main window: sidebar | toolbar, filter bar, centre, status line | inspector.
// The children get their slices of the shared state from the controller.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { getLibraryKey, onLibrarySwitched, subscribe } from "../../api/client";
import type { ItemRow } from "../../api/generated/commands";
import "../../styles/shortcut.css";
import "../../styles/main.css";
import "./MainView.css";
// The dialog frame's sheet goes with the main view's own: as a chunk of its own it would
// load before the views' sheets and lose ties it wins with them.
import "./common/dialogFrame.css";
import { useMainController, type MainController } from "./controller/useMainController";
import Inspector from "./inspector/Inspector";
import FilterBar from "./filter/FilterBar";
import { queryCountsFetcher } from "./filter/facetCounts";
import ItemGrid, { type ItemGridHandle } from "./grid/ItemGrid";
import { endFirstScreen } from "./grid/firstScreen";
import { loadIdentity } from "./model/loader";
import { resolveKey } from "./model/shortcuts";
import ContextMenu from "./common/ContextMenu";
import Toasts from "./notices/Toasts";
import { fillDrag } from "./model/selection";
import { Sidebar } from "./sidebar/Sidebar";
import { clampSidebarWidth } from "./sidebar/sidebarProps";
import { DialogButtons, DialogFrame } from "./common/DialogFrame";
import { OtherLibraryDialog } from "./sidebar/libraryDialogs";
import { notices } from "./model/notices";
import Toolbar from "./toolbar/Toolbar";
import PluginDialogs from "./plugins/PluginDialogs";
import { hasWindow } from "./model/pluginModel";
import { usePluginState } from "./model/usePlugins";
import NoticeBell from "./NoticeBell";
import AppMenu from "./AppMenu";
import IngestHost from "./ingest/IngestHost";
import { SettingsDialogs, useSettingsDialogs } from "./SettingsDialogs";
import { sidebarCallbacks } from "./controller/sidebarOps";
import { hiddenExts } from "./controller/query";
import { useItemMenu } from "./controller/itemMenu";
import { toggleSidebarHidden } from "../../settings/uiSettings";
import type { ViewerHandle } from "./viewer/Viewer";
import { ALL, formatCount } from "./model/location";
import type { Props as FilterBarProps } from "./filter/FilterBar";
import { defaultAscending } from "../../settings/uiSettings";
import * as keyed from "../../api/generated/keyed";
import * as plain from "../../api/generated/plain";
import { translate } from "../../i18n";
import { errorText } from "./model/toasts";
import { AiEditHost } from "./aiEdit/AiEditDialog";
import DropImport from "./drop/DropImport";
import ScanBar from "./picker/ScanBar";
import { scanOfBar } from "./picker/pickerModel";
import { useCullControl } from "./cull/useCullControl";
import { useDriveControl } from "./drive/useDriveControl";
import { openDriveForScope, openForScope } from "./drive/driveScope";
import { useProofControl } from "./proofLinks/useProofControl";
import { useProofingPage } from "./proofBoard/useProofingPage";
import { copyText } from "./common/clipboard";
import { proofScopeWords, watermarkChoice } from "./model/proofModel";
import { sourcePlace } from "./proofLinks/albumSource";
import { emptyFilterState } from "./model/filterModel";
import { aiCounts } from "./cull/cullModel";
import ActionsButton from "../actions/ActionsPanel";
import { itemListToArray, rowIn } from "./model/itemList";
import type { PeripheryDialog } from "./controller/types";
import type { SettingsOpener } from "./controller/useShortcutCommands";
import { LibraryNotOpened, openDamageInfo, useLibraryNotOpened, useOpenLibraryDamage } from "./LibraryNotOpened";

// Views that only an action opens come with their own code when first opened:
// the window's first paint waits for less.
const TagsPanel = lazy(() => import("./tags/TagsPanel"));
const FolderPicker = lazy(() => import("./picker/FolderPicker"));
const ExportDialog = lazy(() => import("./export/ExportDialog"));
const ConvertDialog = lazy(() => import("./convert/ConvertDialog"));
const DevelopExportDialog = lazy(() => import("./develop/DevelopExportDialog"));
const DuplicatesHost = lazy(() => import("./DuplicatesHost"));
const MergeHost = lazy(() => import("./MergeHost"));
// The viewers and the review views open on the user's word, not at start.
const Viewer = lazy(() => import("./viewer/Viewer"));
const QuickLook = lazy(() => import("./viewer/QuickLook"));
const Compare = lazy(() => import("../review/Compare"));
const Cull = lazy(() => import("../review/Cull"));
const Presentation = lazy(() => import("../review/Presentation"));
const GuidesDialog = lazy(() => import("../guides/GuidesDialog"));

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

/** The album whose photos came from the folder; the back end answers null for none. */
const proofFinalAlbumOf = (path: string) => keyed.proof_final_album({ path });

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
  const notOpened = useLibraryNotOpened();
  const openDamage = useOpenLibraryDamage();
  const gridRef = useRef<ItemGridHandle | null>(null);
  const viewRef = useRef<ViewerHandle | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const dialogRef = useRef<SettingsOpener | null>(null);
  const c = useMainController({ gridRef, viewRef, searchRef, dialogRef });
  // After the grid's own effects: a window that opened without a grid ends the first screen.
  useEffect(() => endFirstScreen(), []);
  const [dialog, setDialog] = useSettingsDialogs(dialogRef);
  const { settings, browse } = c;
  const { plugins } = usePluginState(c.plugins);
  const windowPlugins = useMemo(() => plugins.filter(hasWindow), [plugins]);

  // Rows shown are read from this render's list: the controller's rowOf reads the state of the
  // last commit, which misses an edit (a rating typed) that this render is the first to carry.
  const shownItems = c.list.items;
  const rowNow = useCallback((id: number) => rowIn(shownItems, id), [shownItems]);
  const viewerItem = browse.viewerId !== null ? rowNow(browse.viewerId) : null;
  const quickItem = browse.quickId !== null ? rowNow(browse.quickId) : null;

  const inspectorItems = useMemo(() => {
    if (viewerItem) return [viewerItem];
    const rows: ItemRow[] = [];
    for (const id of browse.selection) {
      const row = rowNow(id);
      if (row) rows.push(row);
    }
    return rows;
  }, [viewerItem, browse.selection, rowNow]);

  const tagCounts = useMemo(() => c.sidebar.tagInfos.map((x) => ({ name: x.name, count: x.count })), [c.sidebar.tagInfos]);
  const callbacks = sidebarCallbacks(c);
  const loc = c.location;
  const tagPage = loc.kind === "system" && (loc.key === "allTags" || loc.key === "proofing");
  const counts = useMemo(() => queryCountsFetcher(c.query, hiddenExts(settings.hideKinds)), [c.query, settings.hideKinds]);
  const countsKey = useMemo(() => JSON.stringify(c.query), [c.query]);
  const { ensure: ensureVerdicts, bump: bumpVerdicts } = c.verdicts;
  const aiCountsFetcher = useMemo(() => {
    const query = c.query;
    return async () => (query ? aiCounts(query, await ensureVerdicts(), (q) => plain.count_query({ query: q })) : []);
  }, [c.query, ensureVerdicts]);
  const { reloadAll } = c;
  const cull = useCullControl({
    notice: (text, action) => c.toasts.show(text, action),
    onRunEnd: () => {
      bumpVerdicts();
      reloadAll();
    },
  });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [guides, setGuides] = useState(false);
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void subscribe("menu-guides", () => setGuides(true)).then((s) => {
      if (gone) s();
      else stop = s;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  const drive = useDriveControl({
    notice: (text) => c.toasts.show(text),
    openPrefs: () => setDialog({ kind: "prefs", tab: "drive" }),
  });
  const openDrive = drive.open;
  const driveScope = (scope: Parameters<typeof openDriveForScope>[0], name: string) =>
    void openDriveForScope(scope, name, openDrive, (text) => c.toasts.show(text), translate);
  const proof = useProofControl({
    notice: (text) => c.toasts.show(text),
    openPrefs: () => setDialog({ kind: "prefs", tab: "proof" }),
    watermark: () => watermarkChoice(settings),
    onJobDone: (d) => proofing.jobDone(d),
    showMarked: (source, kind) => {
      c.navigate(sourcePlace(source, c.sidebar) ?? ALL);
      // After the move, which clears an unlocked filter.
      c.setFilter({ ...emptyFilterState(), clientMarks: [kind] });
      c.openFilterSection("client");
    },
  });
  const proofPlaces = useMemo(
    () => ({ folders: c.sidebar.folders, vfolders: c.sidebar.vfolders, smart: c.sidebar.smartFolders, tags: c.sidebar.tagInfos }),
    [c.sidebar.folders, c.sidebar.vfolders, c.sidebar.smartFolders, c.sidebar.tagInfos],
  );
  const onProofingPage = loc.kind === "system" && loc.key === "proofing";
  const proofing = useProofingPage({
    onPage: onProofingPage,
    locKey: c.locKey,
    search: browse.search,
    places: proofPlaces,
    navigate: c.navigate,
    revealIds: c.revealIds,
    toast: (text, action) => c.toasts.show(text, action),
    copy: copyText,
    openAlbums: proof.openAlbums,
    watch: proof.watch,
    openUpdate: proof.openUpdate,
    openDrive,
  });
  const sendFinals = proofing.sendFinals;
  const proofMenu = useMemo(
    () => ({ open: proof.open, albums: proof.openAlbums, finalAlbum: proofFinalAlbumOf, finals: sendFinals }),
    [proof.open, proof.openAlbums, sendFinals],
  );
  const proofScope = (scope: Parameters<typeof openDriveForScope>[0], name: string, key: string) =>
    void openForScope(scope, name, (req) => proof.open({ ...req, source: { key, name, at: key } }), (text) => c.toasts.show(text), proofScopeWords(translate));
  const menuItems = useItemMenu(c, menu !== null, openDrive, proofMenu);
  const overlayOpen = viewerItem !== null || quickItem !== null;
  // The grid starts afresh (scroll at the top) for a new place, search or order.
  const gridKey = `${c.locKey}|${browse.search}|${settings.sort}|${String(settings.asc)}|${c.resetKey}`;

  const openVFolder = useMemo(() => {
    if (loc.kind !== "vfolder") return null;
    const f = c.sidebar.vfolders.find((v) => v.id === loc.id);
    return f ? { id: f.id, name: f.name } : null;
  }, [loc, c.sidebar.vfolders]);

  // The start's library could not be opened: the window says so and offers the way on.
  if (notOpened) return <LibraryNotOpened info={notOpened} />;
  // The open library was found damaged: nothing more goes into it, and the window offers its backup.
  if (openDamage) return <LibraryNotOpened info={openDamageInfo(openDamage)} opened />;
  return (
    <div className={c.review ? "app main-window is-reviewing" : "app main-window"} data-testid="main-window">
      {settings.showSidebar && (
        <Sidebar
          {...callbacks}
          onAiCull={cull.open}
          onDriveUpload={driveScope}
          onProofLink={proofScope}
          onFinalAlbum={proofFinalAlbumOf}
          onSendFinals={proofing.sendFinals}
          onOpenPreferences={() => setDialog({ kind: "prefs" })}
          onNewSmartFolder={(parentId) => setDialog({ kind: "smart", id: null, parentId })}
          onEditSmartRules={(id) => setDialog({ kind: "smart", id, parentId: null })}
          width={settings.sidebarW}
          onWidthChange={(w) => c.updateSettings({ sidebarW: clampSidebarWidth(w) })}
          location={loc}
          navigate={c.navigate}
          counts={c.sidebar.counts}
          showCounts={settings.showCounts}
          folders={c.sidebar.folders}
          vfolders={c.sidebar.vfolders}
          smartFolders={c.sidebar.smartFolders}
          quickAccess={c.sidebar.quickAccess}
          otherLibraries={c.otherLibraries}
          hidden={settings.sidebarHidden}
          onToggleHidden={(key) => c.updateSettings((old) => ({ sidebarHidden: toggleSidebarHidden(old.sidebarHidden, key) }))}
          doubleClick={settings.sidebarDouble}
          libraryName={c.libraryName}
          resetKey={c.resetKey}
          refreshKey={c.refreshKey}
          libraryMenuSignal={c.libraryMenuSignal}
          newFolderSignal={c.newFolderSignal}
          matchKey={(e) => resolveKey(e, "sidebar")}
          headerExtra={
            <>
              <AppMenu onOpenPreferences={() => setDialog({ kind: "prefs" })} />
              <NoticeBell />
            </>
          }
        />
      )}
      <div className="main-centre">
        <Toolbar
          actions={
            <ActionsButton
              selectedCount={c.targetsNow.length}
              vfolders={c.sidebar.vfolders}
              libKey={getLibraryKey()}
              onRun={c.runAction}
            />
          }
          title={c.title}
          canGoBack={c.canBack}
          canGoForward={c.canForward}
          onBack={c.goBack}
          onForward={c.goForward}
          settings={settings}
          updateSettings={c.updateSettings}
          onZoomSet={c.setZoom}
          onZoomStep={c.zoomStep}
          filterBadge={c.filterCount}
          subfolder={
            loc.kind === "vfolder"
              ? {
                  on: c.sidebar.vfolders.find((f) => f.id === loc.id)?.showSubfolderContent ?? false,
                  toggle: () => c.toggleSubfolders(),
                }
              : null
          }
          tagPage={tagPage}
          proofingPage={onProofingPage}
          proofUpdate={proofing.toolbar}
          onRefresh={c.rescanLocation}
          search={browse.searchInput}
          onSearch={c.setSearchInput}
          searchScope={c.searchFields}
          onSearchScope={c.setSearchFields}
          searchRef={searchRef}
          plugins={c.plugins}
        />
        {settings.filterOpen && !tagPage && (
          <FilterBar
            state={browse.filter}
            onPatch={c.patchFilter}
            pinned={settings.filterPinned}
            onPinnedChange={(filterPinned) => c.updateSettings({ filterPinned })}
            counts={counts}
            countsKey={countsKey}
            aiCounts={aiCountsFetcher}
            aiKey={c.verdicts.key}
            vfolders={c.sidebar.vfolders}
            openSignal={c.filterSignal as FilterBarProps["openSignal"]}
            locked={browse.filterLock}
            onToggleLock={c.toggleFilterLock}
            onClear={c.clearFilter}
            onApplySaved={c.setFilter}
          />
        )}
        <div className="main-content" data-testid="centre">
          {loc.kind === "system" && loc.key === "allTags" && (
            <Suspense fallback={null}>
              <TagsPanel
                tags={c.sidebar.tagInfos}
                groups={c.sidebar.tagGroups}
                search={browse.search}
                view={settings.tagsView}
                sort={settings.tagSort}
                groupBy={settings.tagGroupBy}
                onSort={(tagSort) => c.updateSettings({ tagSort })}
                onGroupBy={(tagGroupBy) => c.updateSettings({ tagGroupBy })}
                onOpenTag={(name) => c.navigate({ kind: "tag", name })}
                onFilterByTags={(names) => {
                  c.navigate({ kind: "all" });
                  c.patchFilter({ tagInc: names, tagsAny: true });
                  c.updateSettings({ filterOpen: true });
                }}
                onChanged={c.reloadAll}
                onDriveUpload={(name) => driveScope({ type: "tag", name }, name)}
                toast={(operation, err) => c.toasts.showError(operation, err)}
                otherLibraries={c.otherLibraries}
                onAddToOtherLibrary={(lib, g) =>
                  c.openPeriphery({ kind: "otherLib", req: { lib, scope: { kind: "tagGroups", ids: [g.id] }, name: g.name } })
                }
              />
            </Suspense>
          )}
          {onProofingPage && proofing.board}
          {!tagPage && (
            <ItemGrid
              key={gridKey}
              ref={gridRef}
              placementKey={loadIdentity(c.query, 0)}
              items={c.list.items}
              notedIds={c.sidebar.notedIds}
              mode={settings.layout}
              zoom={settings.zoom}
              showName={settings.showName}
              showInfo={settings.showInfo}
              infoField={settings.infoField}
              showExt={settings.showExt}
              showExtLabel={settings.showExtLabel}
              gridFill={settings.gridFill}
              listCols={settings.listCols}
              sort={settings.sort}
              asc={settings.asc}
              selected={browse.selection}
              detailKey={c.detailKey}
              emptyText={c.emptyText}
              onItemClick={(index, e: ReactMouseEvent) => c.clickItem(index, { shift: e.shiftKey, mod: e.ctrlKey || e.metaKey })}
              onItemDoubleClick={(index) => c.doubleClick(c.list.items.idAt(index))}
              onBackgroundClick={c.backgroundClick}
              onBoxSelect={(ids, item) => c.boxSelect(ids, item)}
              onItemContextMenu={(index, e: ReactMouseEvent) => {
                e.preventDefault();
                c.contextItem(c.list.items.idAt(index));
                setMenu({ x: e.clientX, y: e.clientY });
              }}
              onItemDragStart={(index, e) => {
                const ids = c.dragIds(c.list.items.idAt(index));
                if (e.dataTransfer) fillDrag(e.dataTransfer, ids);
              }}
              onSortColumn={(sort) =>
                c.updateSettings((old) => (old.sort === sort ? { asc: !old.asc } : { sort, asc: defaultAscending(sort) }))
              }
              onListCols={(listCols) => c.updateSettings({ listCols })}
              onZoomStep={c.zoomStep}
              hover={
                overlayOpen
                  ? null
                  : {
                      videoHoverPlay: settings.videoHoverPlay,
                      viewerHoverZoom: settings.viewerHoverZoom,
                      middleOpens: settings.viewerMiddleBtn === "openNewWindow",
                    }
              }
              onMiddleClick={(index) => c.pin([c.list.items.idAt(index)])}
            />
          )}
          <Suspense fallback={null}>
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
                    handleRef={viewRef}
                    onPin={(id) => c.pin([id])}
                    plugins={windowPlugins}
                    onRunPlugin={(p) => void c.plugins.run(p)}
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
                    handleRef={viewRef}
                  />
                );
              })()}
          </Suspense>
        </div>
        <StatusBar c={c} />
        <Suspense fallback={null}>
          {guides && <GuidesDialog onClose={() => setGuides(false)} />}
          {c.review?.kind === "compare" && (
            <Compare
              items={c.review.ids.map((id) => rowNow(id)).filter((r): r is ItemRow => r !== null)}
              onRate={(id, n) => c.rate([id], n)}
              onLabel={(id, color) => c.label([id], color)}
              onClose={c.closeReview}
            />
          )}
          {c.review?.kind === "presentation" && (
            <Presentation ids={c.review.ids} start={c.review.start} rowOf={rowNow} onClose={c.closeReview} />
          )}
          {c.review?.kind === "cull" && (
            <Cull
              rows={() => itemListToArray(c.list.items)}
              startId={c.review.startId}
              rowOf={rowNow}
              onRate={(id, n) => c.rate([id], n)}
              onLabel={(id, color) => c.label([id], color)}
              onClose={c.closeReview}
            />
          )}
        </Suspense>
      </div>
      {onProofingPage && proofing.panel}
      {settings.showInspector && !onProofingPage && (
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
          onOpenPreferences={(tab) => setDialog({ kind: "prefs", tab })}
          onOpenGuides={() => setGuides(true)}
          onRemoveFromVFolder={c.removeFromVFolder}
          onRate={c.rate}
          onFindColor={c.findColor}
          onOpenFolderPicker={(ids) => c.openPeriphery({ kind: "picker", mode: "add", ids })}
          onExport={(ids) => c.dialogs.openExport(ids, "format")}
          onExportDevelop={c.dialogs.openDevelop}
          plugins={plugins}
        />
      )}
      <PluginDialogs controller={c.plugins} />
      {c.periphery && (
        <Suspense fallback={null}>
          <Periphery c={c} d={c.periphery} />
        </Suspense>
      )}
      <AiEditHost toast={(text) => c.toasts.show(text)} />
      <DropImport
        settings={settings}
        updateSettings={c.updateSettings}
        openVFolder={openVFolder}
        addToVFolder={c.undo.addToVFolder}
        onFoldersAdded={(folders, go) => {
          c.refreshSidebarNow();
          if (go && folders.length === 1) c.navigate({ kind: "folder", id: folders[0].id });
        }}
        onItemsImported={(ids) => {
          c.reloadAll();
          if (settings.autoSelect) c.select(ids);
        }}
        toast={(text) => c.toasts.show(text)}
      />
      <IngestHost
        notice={(text) => c.toasts.show(text)}
        onDrive={(ids, show) => openDrive({ ids, name: show })}
        onProof={(ids, show) => proof.open({ ids, name: show, source: { name: show, key: null, at: null } })}
      />
      <Suspense fallback={null}>
        <MainDialogs c={c} />
      </Suspense>
      {cull.elements}
      {drive.elements}
      {proof.elements}
      {proofing.elements}
      <SettingsDialogs c={c} dialog={dialog} close={() => setDialog(null)} openProofAlbums={proof.openAlbums} />
      <Toasts toasts={c.toasts.toasts} onDismiss={(id) => c.toasts.dismiss(id)} />
      {menu && menuItems && <ContextMenu items={menuItems} x={menu.x} y={menu.y} onClose={() => setMenu(null)} searchable />}
      {c.copyAsk && (
        <DialogFrame title={c.t("cps.title")} width={420} onClose={c.cancelCopy}>
          <p className="sb-dialog-text">{c.t("cps.confirm", { n: formatCount(c.copyAsk.ids.length) })}</p>
          <p className="sb-dialog-text main-copy-dest">{c.copyAsk.dest}</p>
          <p className="sb-dialog-text">{c.t("cps.note")}</p>
          <DialogButtons>
            <button type="button" onClick={c.cancelCopy}>
              {c.t("common.cancel")}
            </button>
            <button type="button" className="primary" onClick={c.confirmCopy}>
              {c.t("cps.copy")}
            </button>
          </DialogButtons>
        </DialogFrame>
      )}
    </div>
  );
}

function MainDialogs({ c }: { c: MainController }) {
  const d = c.dialogs.open;
  if (!d) return null;
  switch (d.kind) {
    case "export":
      return (
        <ExportDialog
          ids={d.ids}
          mode={d.mode}
          title={d.title}
          settings={c.settings}
          updateSettings={c.updateSettings}
          onClose={c.dialogs.close}
        />
      );
    case "convert":
      return (
        <ConvertDialog
          kind={d.convert}
          ids={d.ids}
          others={d.others}
          settings={c.settings}
          updateSettings={c.updateSettings}
          onClose={c.dialogs.close}
          onHide={c.dialogs.hideConvert}
          onReveal={c.dialogs.reveal}
        />
      );
    case "develop":
      return <DevelopExportDialog item={d.item} settings={d.settings} onClose={c.dialogs.close} />;
  }
}

/** The scan status bar at the foot of the item area. */
function StatusBar({ c }: { c: MainController }) {
  const folder = c.scanning ? c.sidebar.folders.find((f) => f.id === c.scanning?.folderId) : undefined;
  return (
    <ScanBar
      error={c.statusError}
      importing={null}
      scan={scanOfBar(c.scanning, folder)}
      warm={c.warm}
      loading={c.list.loading && c.browse.search === "" ? { loaded: c.list.items.length, total: c.list.total } : null}
    />
  );
}

/** The dialog of the periphery that is open, with what it was opened with. */
function Periphery({ c, d }: { c: MainController; d: PeripheryDialog }) {
  const close = () => c.openPeriphery(null);
  switch (d.kind) {
    case "picker":
      return (
        <FolderPicker
          mode={d.mode}
          count={d.ids.length}
          vfolders={c.sidebar.vfolders}
          sources={c.sidebar.folders}
          onPickVFolder={(id) => {
            close();
            if (d.mode === "add") c.addToVFolder(id, d.ids);
            else c.navigate({ kind: "vfolder", id });
          }}
          onPickSource={(id) => {
            close();
            c.navigate({ kind: "folder", id });
          }}
          onCreate={(name) => {
            close();
            keyed.create_vfolder({ parentId: null, name }).then(
              (row) => {
                c.refreshSidebarNow();
                c.addToVFolder(row.id, d.ids, row.name);
              },
              (e: unknown) => c.toasts.show(translate("app.folderCreateErr", { err: errorText(e) })),
            );
          }}
          onClose={close}
        />
      );
    case "duplicates":
      return <DuplicatesHost c={c} d={d} onClose={close} />;
    case "merge":
      return <MergeHost c={c} d={d} onClose={close} />;
    case "otherLib":
      return <OtherLibraryDialog req={d.req} onClose={close} notice={(text) => notices.add(text)} />;
  }
}
