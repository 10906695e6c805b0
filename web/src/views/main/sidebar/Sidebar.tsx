// The left column of the main window: system entries, quick access, smart
// folders, virtual folders and source folders. It owns no library data;
// every change goes back through a callback of the main window.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { ArrowSquareOutIcon } from "@phosphor-icons/react/ArrowSquareOut";
import { CaretDownIcon } from "@phosphor-icons/react/CaretDown";
import { FunnelIcon } from "@phosphor-icons/react/Funnel";
import { LightningIcon } from "@phosphor-icons/react/Lightning";
import { PlusIcon } from "@phosphor-icons/react/Plus";
import { SidebarSimpleIcon } from "@phosphor-icons/react/SidebarSimple";
import * as plain from "../../../api/generated/plain";
import type { DirTreeNode, QuickAccessEntry, SmartFolderRow } from "../../../api/generated/commands";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { useTranslate } from "../../../i18n";
import { readText, removeKey } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import ContextMenu, { SEPARATOR, type EntryState, type MenuItem } from "../common/ContextMenu";
import { finalsMenuEntry, useFinalAlbum } from "./finalsMenu";
import { formatCount, locationKey, type Location } from "../model/location";
import { runSidebarRow, type SidebarRowHost, type SidebarRowId } from "../model/commands";
import { resolveKey } from "../model/shortcuts";
import {
  buildTree,
  loadOpenState,
  nameMatches,
  parentOf,
  reorderList,
  saveOpenState,
  siblingsOf,
  smartCount,
  smartDropPos,
  visibleUnderFilter,
  type DropPos,
  type OpenState,
  type TreeNode,
} from "../model/tree";
import { entryLock, useFolderLocks } from "./folderLocks";
import { folderColor, folderIcon } from "./icons";
import { fixedSidebarKey } from "./keys";
import { LibraryMenu } from "./LibraryMenu";
import { SidebarDialogs } from "./SidebarDialogs";
import { clampSidebarWidth, type DriveScope, type SidebarProps } from "./sidebarProps";
import { QUICK_TYPE, SMART_TYPE, type Dialog, type Drag, type Marker, type MenuState, type SidebarShared } from "./sidebarState";
import { sourceRows } from "./sources";
import { SHOWN_SYSTEM_ENTRIES, SYSTEM_ICONS, systemCount, systemLabelKey, systemLocation } from "./systemEntries";
import { Caret, TreeRow, smartRowIcon } from "./TreeRow";
import { useVirtualFolders } from "./virtualFolders";
import "./sidebar.css";

export function Sidebar(props: SidebarProps) {
  const t = useTranslate();
  const {
    location,
    navigate,
    counts,
    showCounts,
    folders,
    vfolders,
    smartFolders,
    quickAccess,
    hidden,
    resetKey,
    refreshKey,
  } = props;
  const here = locationKey(location);

  const [open, setOpenState] = useState<OpenState>(loadOpenState);
  const setOpen = useCallback((fn: (s: OpenState) => OpenState) => {
    setOpenState((s) => {
      const next = fn(s);
      saveOpenState(next);
      return next;
    });
  }, []);
  const [dirsOpen, setDirsOpen] = useState<Set<string>>(() => new Set());
  const [qaOpen, setQaOpen] = useState(true);
  const [filter, setFilter] = useState("");
  const [trees, setTrees] = useState<Map<number, DirTreeNode>>(() => new Map());
  const [renaming, setRenaming] = useState<{ kind: "vfolder" | "smart"; id: number } | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const finalsAlbum = useFinalAlbum(menu?.finals && !menu.finals.offline ? menu.finals.path : null, props.onFinalAlbum);
  // The finals entry follows the proofing link's entry; it opens disabled and updates once the album is known.
  const withFinals = (m: MenuState): MenuItem[] => {
    const send = props.onSendFinals;
    if (!m.finals || !send) return m.items;
    const entry: MenuItem = m.finals.offline ? { type: "own", label: t("final.menu"), disabled: true, title: t("sb.folderOffline") } : finalsMenuEntry(finalsAlbum, send, t);
    const at = m.items.findIndex((i) => i.type === "own" && i.label === t("proof.menu"));
    return at < 0 ? [...m.items, entry] : [...m.items.slice(0, at + 1), entry, ...m.items.slice(at + 1)];
  };
  const [dialog, setDialog] = useState<Dialog>(null);
  const [marker, setMarker] = useState<Marker | null>(null);
  const [libMenuOpen, setLibMenuOpen] = useState(false);
  const drag = useRef<Drag>(null);
  const filtering = filter.trim() !== "";
  const [locks, rereadLocks] = useFolderLocks(vfolders, resetKey);
  const [smartIcons, setSmartIcons] = useState<Readonly<Record<string, string>>>({});

  // The icons of the smart folders belong to the library: read again with its smart folders.
  useEffect(() => {
    let gone = false;
    afterFirstPictures()
      .then(() => (gone ? null : plain.smart_folder_icons()))
      .then(
        (m) => {
          if (!gone && m) setSmartIcons(m);
        },
        () => {},
      );
    return () => {
      gone = true;
    };
  }, [smartFolders, resetKey]);

  const setSmartIcon = (id: number, icon: string | null) => {
    setSmartIcons((m) => {
      const next = { ...m };
      if (icon === null) delete next[String(id)];
      else next[String(id)] = icon;
      return next;
    });
    plain.set_smart_folder_icon({ id, icon }).catch((e: unknown) => props.showError(t("m.changeIcon"), e));
  };

  // A new library clears the filter.
  const lastReset = useRef(resetKey);
  useEffect(() => {
    if (lastReset.current === resetKey) return;
    lastReset.current = resetKey;
    setFilter("");
    setTrees(new Map());
  }, [resetKey]);

  // Start: the transparency flag and the notice an emptied cache left behind.
  const { toast } = props;
  useEffect(() => {
    let gone = false;
    afterFirstPictures()
      .then(() => (gone ? null : plain.transparency_get()))
      .then((info) => {
        if (!gone && info?.supported && info.on) document.documentElement.classList.add("vibrancy");
      })
      .catch(() => {});
    const left = readText(StorageKeys.cacheEmptied, "session");
    if (left) {
      removeKey(StorageKeys.cacheEmptied, "session");
      toast(left);
    }
    return () => {
      gone = true;
    };
    // Once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Directory trees of the expanded sources (all of them while filtering).
  const wanted = useMemo(() => {
    const ids = folders.map((f) => f.id);
    return filtering ? ids : ids.filter((id) => open.sOpen.includes(id));
  }, [folders, open.sOpen, filtering]);
  const wantedKey = wanted.join(",");
  const loadedFor = useRef({ key: "", refresh: -1, n: -1, reset: resetKey });
  // Answers read for an earlier library are dropped.
  const treeGen = useRef(resetKey);
  useEffect(() => {
    const prev = loadedFor.current;
    const same = prev.refresh === refreshKey && prev.n === folders.length && prev.reset === resetKey;
    if (same && prev.key === wantedKey) return;
    loadedFor.current = { key: wantedKey, refresh: refreshKey, n: folders.length, reset: resetKey };
    const gen = resetKey;
    treeGen.current = gen;
    for (const id of wanted) {
      // Only the filter widened the set: a tree already read is good enough.
      if (same && trees.has(id)) continue;
      plain.dir_tree({ folderId: id })
        .then((node) => {
          if (treeGen.current === gen) setTrees((m) => new Map(m).set(id, node));
        })
        .catch(() => {});
    }
    // The trees map is read, not followed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wantedKey, refreshKey, folders.length, resetKey]);

  const smTree = useMemo(() => buildTree(smartFolders), [smartFolders]);
  const smVisible = useMemo(() => (filtering ? visibleUnderFilter(smTree, filter) : null), [smTree, filter, filtering]);

  const count = (n: number | null | undefined) =>
    showCounts && n != null ? <span className="sb-count">{formatCount(n)}</span> : null;
  const openMenu = (e: MouseEvent, items: MenuItem[], searchable?: boolean, finals?: MenuState["finals"]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items, searchable, finals });
  };
  const confirm = (text: string, verb: string, run: () => void) => setDialog({ kind: "confirm", text, verb, run });

  const startRename = (kind: "vfolder" | "smart", id: number) => setRenaming({ kind, id });
  const commitRename = (kind: "vfolder" | "smart", id: number, oldName: string, text: string) => {
    setRenaming(null);
    const name = text.trim();
    if (!name || name === oldName) return;
    if (kind === "vfolder") props.onRenameVFolder(id, name);
    else props.onRenameSmartFolder(id, name);
  };

  const vfolderById = (id: number) => vfolders.find((f) => f.id === id);
  const inQA = (kind: "vfolder" | "smart", id: number) => quickAccess.some((q) => q.kind === kind && q.id === id);

  const exportFolder = props.onExportFolder;
  const exportEntry = (kind: "vfolder" | "smart", id: number, name: string): MenuItem[] =>
    exportFolder
      ? [
          {
            type: "submenu",
            label: t("m.export"),
            items: [
              { type: "own", label: t("m.exportComputer"), onClick: () => exportFolder(kind, id, name) },
              { type: "own", label: t("m.exportPack"), disabled: true, title: t("sb.noPack") },
            ],
          },
        ]
      : [];

  const drive = props.onDriveUpload;
  const driveEntry = (scope: DriveScope, name: string, extra: EntryState = {}): MenuItem[] =>
    drive ? [{ type: "own", label: t("drive.menu"), onClick: () => drive(scope, name), ...extra }] : [];

  const proofLink = props.onProofLink;
  const proofEntry = (scope: DriveScope, name: string, key: string, extra: EntryState = {}): MenuItem[] =>
    proofLink ? [{ type: "own", label: t("proof.menu"), onClick: () => proofLink(scope, name, key), ...extra }] : [];

  const rowKey = (e: KeyboardEvent, row: SidebarRowHost) => {
    const id = fixedSidebarKey(e.nativeEvent) ?? (props.matchKey ? props.matchKey(e.nativeEvent) : resolveKey(e.nativeEvent, "sidebar"));
    if (id === null || !runSidebarRow(row, id)) return;
    e.preventDefault();
    e.stopPropagation();
  };

  const shared: SidebarShared = {
    t,
    props,
    here,
    filter,
    filtering,
    open,
    setOpen,
    trees,
    dirsOpen,
    setDirsOpen,
    marker,
    setMarker,
    renaming,
    setRenaming,
    startRename,
    commitRename,
    setDialog,
    confirm,
    openMenu,
    count,
    rowKey,
    inQA,
    exportEntry,
    driveEntry,
    proofEntry,
    locks,
    rereadLocks,
  };
  const { vTree, vVisible, toggleV, createVFolder, renderFolder } = useVirtualFolders(shared, drag);

  const lastLibSignal = useRef(props.libraryMenuSignal);
  useEffect(() => {
    if (lastLibSignal.current === props.libraryMenuSignal) return;
    lastLibSignal.current = props.libraryMenuSignal;
    setLibMenuOpen(true);
  }, [props.libraryMenuSignal]);

  // ---- smart folders ----

  const smIsOpen = (id: number) => filtering || open.smOpen.includes(id);
  const toggleSm = (id: number, on?: boolean) =>
    setOpen((s) => {
      const has = s.smOpen.includes(id);
      const want = on ?? !has;
      if (want === has) return s;
      return { ...s, smOpen: want ? [...s.smOpen, id] : s.smOpen.filter((x) => x !== id) };
    });

  const askDeleteSmart = (s: SmartFolderRow) =>
    confirm(
      s.isGroup ? t("sb.delGroup", { name: s.name }) : t("sb.delSmart", { name: s.name }),
      t("m.removeCollection"),
      () => props.onDeleteSmartFolder(s.id),
    );

  const newSmart = props.onNewSmartFolder;
  const editRules = props.onEditSmartRules;
  /** What a smart folder's (or a group's) keys and menu entries do on it. */
  const smartRow = (s: SmartFolderRow): SidebarRowHost => ({
    rename: () => startRename("smart", s.id),
    remove: () => askDeleteSmart(s),
    autoTag: !s.isGroup && editRules ? () => editRules(s.id) : undefined,
    newSmartFolder: !s.isGroup && newSmart ? () => newSmart(parentOf(smartFolders, s.id)) : undefined,
  });
  const smartMenu = (s: SmartFolderRow): MenuItem[] => {
    const row = smartRow(s);
    if (s.isGroup) {
      const on = (r: SidebarRowId): MenuItem => ({ type: "command", command: { row: r, sidebar: row, at: "group" } });
      return [
        ...(newSmart
          ? [
              {
                type: "own" as const,
                label: t("m.newSmart"),
                onClick: () => {
                  toggleSm(s.id, true);
                  newSmart(s.id);
                },
              },
            ]
          : []),
        on("folder.rename"),
        on("key.delete"),
      ];
    }
    const on = (r: SidebarRowId): MenuItem => ({ type: "command", command: { row: r, sidebar: row, at: "smartFolder" } });
    const qa = inQA("smart", s.id);
    return [
      { type: "own", label: qa ? t("m.removeQA") : t("m.addQA"), onClick: () => props.onSetQuickAccess("smart", s.id, !qa) },
      { type: "own", label: t("m.changeIcon"), onClick: () => setDialog({ kind: "smartIcon", id: s.id }) },
      ...(newSmart ? [on("smart.create")] : []),
      on("folder.rename"),
      ...(editRules ? [on("key.autoTag")] : []),
      { type: "own", label: t("m.duplicate"), onClick: () => props.onDuplicateSmartFolder(s.id) },
      ...exportEntry("smart", s.id, s.name),
      ...driveEntry({ type: "smartFolder", id: s.id }, s.name),
      SEPARATOR,
      on("key.delete"),
    ];
  };

  const onSmartKey = (e: KeyboardEvent, s: SmartFolderRow) => {
    if (renaming?.kind === "smart" && renaming.id === s.id) return;
    rowKey(e, smartRow(s));
  };

  const smartTarget = (dragged: number, target: SmartFolderRow, pos: DropPos) => {
    const d = smartFolders.find((r) => r.id === dragged);
    if (!d || d.id === target.id) return null;
    if (pos === "into") {
      if (!target.isGroup || d.isGroup) return null;
      return { parentId: target.id, index: siblingsOf(smartFolders, target.id).filter((r) => r.id !== d.id).length };
    }
    const parent = parentOf(smartFolders, target.id);
    if (d.isGroup && parent !== null) return null;
    const sibs = siblingsOf(smartFolders, parent).filter((r) => r.id !== d.id);
    return { parentId: parent, index: sibs.findIndex((r) => r.id === target.id) + (pos === "after" ? 1 : 0) };
  };

  const renderSmart = (n: TreeNode<SmartFolderRow>): ReactNode => {
    const s = n.row;
    if (smVisible && !smVisible.has(s.id)) return null;
    const key = `sf:${s.id}`;
    const expanded = s.isGroup && smIsOpen(s.id);
    const mark = marker?.node === key ? marker.pos : null;
    const renamed = renaming?.kind === "smart" && renaming.id === s.id;
    return (
      <TreeRow
        key={s.id}
        kind="sb-smart"
        data={{ "data-smart": s.id }}
        depth={n.depth}
        active={here === key}
        mark={mark}
        draggable={renaming?.id !== s.id}
        caret={{ shown: s.isGroup, open: expanded, onToggle: () => toggleSm(s.id) }}
        icon={smartRowIcon(s, smartIcons)}
        name={s.name}
        rename={renamed ? { onDone: (text) => commitRename("smart", s.id, s.name, text), onCancel: () => setRenaming(null) } : null}
        count={!s.isGroup && count(s.itemCount)}
        handlers={{
          onClick: () => (s.isGroup ? toggleSm(s.id) : navigate({ kind: "smart", id: s.id })),
          onDoubleClick: () => startRename("smart", s.id),
          onContextMenu: (e) => openMenu(e, smartMenu(s)),
          onKeyDown: (e) => onSmartKey(e, s),
          onDragStart: (e) => {
            drag.current = { kind: "smart", id: s.id };
            e.dataTransfer?.setData(SMART_TYPE, String(s.id));
          },
          onDragEnd: () => {
            drag.current = null;
            setMarker(null);
          },
          onDragOver: (e) => {
            const d = drag.current;
            if (d?.kind !== "smart") return;
            const dragged = smartFolders.find((r) => r.id === d.id);
            const r = e.currentTarget.getBoundingClientRect();
            const pos = smartDropPos(e.clientY - r.top, r.height, s.isGroup, !!dragged?.isGroup);
            if (!smartTarget(d.id, s, pos)) return setMarker(null);
            e.preventDefault();
            setMarker({ node: key, pos });
          },
          onDrop: (e) => {
            e.preventDefault();
            e.stopPropagation();
            const d = drag.current;
            const pos = marker?.node === key ? marker.pos : "after";
            setMarker(null);
            drag.current = null;
            if (d?.kind !== "smart") return;
            const to = smartTarget(d.id, s, pos);
            if (!to) return;
            if (pos === "into") toggleSm(s.id, true);
            props.onMoveSmartFolder(d.id, to.parentId, to.index);
          },
        }}
      >
        {expanded && n.children.map(renderSmart)}
      </TreeRow>
    );
  };

  // ---- quick access ----

  const qaCount = (q: QuickAccessEntry) =>
    q.kind === "smart" ? smartFolders.find((s) => s.id === q.id)?.itemCount : vfolderById(q.id)?.itemCount;
  const qaShown = quickAccess.filter((q) => nameMatches(q.name, filter));

  const { renderSource } = sourceRows(shared);

  // ---- menus of the header and the empty area ----

  // The top level: new folders are made there.
  const topLevel: SidebarRowHost = { newFolder: () => createVFolder(null), newSmartFolder: newSmart ? () => newSmart(null) : undefined };
  const atTop = (row: SidebarRowId): MenuItem => ({ type: "command", command: { row, sidebar: topLevel, at: "sidebar" } });
  const createMenu: MenuItem[] = [
    atTop("folder.create"),
    ...(newSmart ? [atTop("smart.create")] : []),
    { type: "own", label: t("m.newGroup"), onClick: () => props.onNewSmartGroup() },
  ];
  const addMenu = (): MenuItem[] => {
    const items: MenuItem[] = [...createMenu, SEPARATOR, { type: "own", label: t("m.importFolders"), onClick: props.onAddSource }];
    const find = props.onFindDuplicates;
    if (find) {
      items.push({
        type: "submenu",
        label: t("m.findDup"),
        items: [
          { type: "own", label: t("m.scanAll"), onClick: () => find("all") },
          { type: "own", label: t("m.scanList"), onClick: () => find("list") },
          { type: "own", label: t("m.scanSel"), onClick: () => find("selected") },
        ],
      });
    }
    return items;
  };
  const systemMenu = (): MenuItem[] =>
    SHOWN_SYSTEM_ENTRIES.filter((k) => k !== "trash").map((k) => ({
      type: "own",
      label: t(systemLabelKey(k)),
      checked: !hidden.includes(k),
      disabled: k === "all" || k === "allTags",
      onClick: () => props.onToggleHidden(k),
    }));

  // ---- resizing ----

  const startResize = (e: MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startW = props.width;
    const move = (ev: globalThis.MouseEvent) => props.onWidthChange(clampSidebarWidth(startW + ev.clientX - startX));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  // After one lock opens, the entry may sit behind another below it (the
  // folder's own): the back end names it, as the list may not hold it yet.
  const openEntry = (id: number, opened: number) => {
    plain.list_quick_access().then(
      (entries) => {
        const lock = entries.find((e) => e.kind === "vfolder" && e.id === id)?.lockedBy ?? null;
        if (lock && lock.id !== opened) setDialog({ kind: "unlock", id: lock.id, name: lock.name, then: id });
        else navigate({ kind: "vfolder", id });
      },
      () => navigate({ kind: "vfolder", id }),
    );
  };

  const dialogFolder = dialog && "id" in dialog && dialog.kind !== "smartIcon" ? vfolderById(dialog.id) : undefined;
  const dialogSmart = dialog?.kind === "smartIcon" ? smartFolders.find((r) => r.id === dialog.id) : undefined;
  const nSmart = smartCount(smartFolders);

  return (
    <aside className="sidebar" style={{ width: clampSidebarWidth(props.width) }}>
      <div className="sb-header drag">
        {props.headerExtra}
        <button type="button" className="sb-tool" title={t("sb.add")} aria-label={t("sb.add")} onClick={(e) => openMenu(e, addMenu())}>
          <PlusIcon size={15} />
        </button>
        {props.onGoToFolder && (
          <button type="button" className="sb-tool" title={t("sb.goto")} aria-label={t("sb.goto")} onClick={props.onGoToFolder}>
            <ArrowSquareOutIcon size={15} />
          </button>
        )}
        <button type="button" className="sb-tool" title={t("sb.toggle")} aria-label={t("sb.toggle")} onClick={props.onHideSidebar}>
          <SidebarSimpleIcon size={15} />
        </button>
      </div>

      <div className="sb-library-wrap">
        <button type="button" className="sb-library" title={t("sb.switchLib")} onClick={() => setLibMenuOpen((o) => !o)}>
          <span className="sb-logo" aria-hidden>
            M
          </span>
          <span className="sb-library-name">{props.libraryName}</span>
          <CaretDownIcon size={11} />
        </button>
        {libMenuOpen && (
          <LibraryMenu
            onClose={() => setLibMenuOpen(false)}
            onAskDelete={(lib) =>
              confirm(t("sb.delLibrary", { name: lib.name }), t("sb.delLibraryOk"), () =>
                props.onDeleteLibrary(lib.path, lib.name),
              )
            }
            onOpenPreferences={props.onOpenPreferences}
            onOpenMerge={props.onOpenMerge}
            onOpenSwitch={() => setDialog({ kind: "switchLib" })}
            emptyCache={plain.empty_cache}
            toast={props.toast}
          />
        )}
      </div>

      <div
        className="sb-scroll"
        onContextMenu={(e) => openMenu(e, createMenu)}
      >
        <div className="sb-section sb-system">
          {SHOWN_SYSTEM_ENTRIES.filter((k) => !hidden.includes(k) || k === "all" || k === "allTags").map((k) => {
            const loc = systemLocation(k);
            const Pic = SYSTEM_ICONS[k];
            return (
              <div
                key={k}
                className={"sb-row sb-sys" + (here === locationKey(loc) ? " active" : "")}
                data-system={k}
                onClick={() => navigate(loc)}
                onContextMenu={(e) => (k === "trash" ? (e.preventDefault(), e.stopPropagation()) : openMenu(e, systemMenu()))}
              >
                <Pic size={15} className="sb-icon" />
                <span className="sb-name">{t(systemLabelKey(k))}</span>
                {count(systemCount(k, counts))}
              </div>
            );
          })}
        </div>

        {!hidden.includes("quickAccess") && quickAccess.length > 0 && (!filtering || qaShown.length > 0) && (
          <div className="sb-section sb-qa">
            <div className="sb-head" onClick={() => setQaOpen((o) => !o)}>
              <Caret shown open={qaOpen} onToggle={() => setQaOpen((o) => !o)} />
              <span className="sb-head-title">{t("sb.qa", { n: quickAccess.length })}</span>
            </div>
            {(qaOpen || filtering) &&
              qaShown.map((q) => {
                const index = quickAccess.indexOf(q);
                const loc: Location = q.kind === "smart" ? { kind: "smart", id: q.id } : { kind: "vfolder", id: q.id };
                const key = `q:${index}`;
                const Pic = folderIcon((q.kind === "smart" ? smartIcons[String(q.id)] : undefined) ?? q.icon);
                const mark = marker?.node === key ? marker.pos : null;
                return (
                  <div
                    key={`${q.kind}:${q.id}`}
                    className={"sb-row sb-quick" + (here === locationKey(loc) ? " active" : "") + (mark ? ` drop-${mark}` : "")}
                    data-quick={`${q.kind}:${q.id}`}
                    draggable
                    onClick={() => {
                      // A folder behind a closed lock asks for the password first, as in the tree.
                      const lock = entryLock(q, locks, vfolders);
                      if (lock === null) navigate(loc);
                      else setDialog({ kind: "unlock", id: lock.id, name: lock.name, then: q.id });
                    }}
                    onContextMenu={(e) =>
                      openMenu(e, [
                        {
                          type: "own",
                          label: t("m.removeQA"),
                          onClick: () => props.onSetQuickAccess(q.kind === "smart" ? "smart" : "vfolder", q.id, false),
                        },
                      ])
                    }
                    onDragStart={(e) => {
                      drag.current = { kind: "quick", index };
                      e.dataTransfer?.setData(QUICK_TYPE, String(index));
                    }}
                    onDragEnd={() => {
                      drag.current = null;
                      setMarker(null);
                    }}
                    onDragOver={(e) => {
                      if (drag.current?.kind !== "quick") return;
                      e.preventDefault();
                      const r = e.currentTarget.getBoundingClientRect();
                      setMarker({ node: key, pos: e.clientY - r.top < r.height / 2 ? "before" : "after" });
                    }}
                    onDrop={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      const d = drag.current;
                      const pos = marker?.node === key && marker.pos === "before" ? "before" : "after";
                      drag.current = null;
                      setMarker(null);
                      if (d?.kind !== "quick" || d.index === index) return;
                      props.onReorderQuickAccess(reorderList(quickAccess, d.index, index, pos));
                    }}
                  >
                    {q.kind === "smart" && !q.icon ? (
                      <LightningIcon size={15} className="sb-icon" style={{ color: folderColor(q.color) }} />
                    ) : (
                      <Pic size={15} className="sb-icon" style={{ color: folderColor(q.color) }} />
                    )}
                    <span className="sb-name">{q.name}</span>
                    {count(qaCount(q))}
                  </div>
                );
              })}
          </div>
        )}

        {!hidden.includes("smartFolders") && (!filtering || (smVisible?.size ?? 0) > 0) && (
          <div
            className="sb-section sb-smarts"
            onDragOver={(e) => {
              if (drag.current?.kind === "smart") e.preventDefault();
            }}
            onDrop={(e) => {
              const d = drag.current;
              if (d?.kind !== "smart") return;
              e.preventDefault();
              drag.current = null;
              setMarker(null);
              const top = siblingsOf(smartFolders, null).filter((r) => r.id !== d.id);
              props.onMoveSmartFolder(d.id, null, top.length);
            }}
          >
            <div className="sb-head">
              <span className="sb-head-title">{t("sb.smartFolders", { n: nSmart })}</span>
              <button
                type="button"
                className="sb-head-btn"
                aria-label={t("m.newSmart")}
                title={t("m.newSmart")}
                onClick={(e) => openMenu(e, createMenu.slice(1))}
              >
                <PlusIcon size={13} />
              </button>
            </div>
            {smTree.map(renderSmart)}
          </div>
        )}

        {!hidden.includes("folders") && (!filtering || (vVisible?.size ?? 0) > 0) && (
          <div className="sb-section sb-folders">
            <div
              className={"sb-head" + (marker?.node === "folders-head" ? " drop-into" : "")}
              onDragOver={(e) => {
                if (drag.current?.kind !== "vfolder") return;
                e.preventDefault();
                setMarker({ node: "folders-head", pos: "into" });
              }}
              onDragLeave={() => setMarker((m) => (m?.node === "folders-head" ? null : m))}
              onDrop={(e) => {
                const d = drag.current;
                if (d?.kind !== "vfolder") return;
                e.preventDefault();
                drag.current = null;
                setMarker(null);
                const top = siblingsOf(vfolders, null).filter((r) => r.id !== d.id);
                props.onMoveVFolder(d.id, null, top.length);
              }}
            >
              <span className="sb-head-title">{t("sb.folders", { n: vfolders.length })}</span>
              <button
                type="button"
                className="sb-head-btn"
                aria-label={t("sb.newFolder")}
                title={t("sb.newFolder")}
                onClick={() => createVFolder(null)}
              >
                <PlusIcon size={13} />
              </button>
            </div>
            {vTree.map(renderFolder)}
          </div>
        )}

        <div className="sb-section sb-sources">
          <div className="sb-head">
            <span className="sb-head-title">{t("sb.sources", { n: folders.length })}</span>
            <button
              type="button"
              className="sb-head-btn"
              aria-label={t("sb.addSource")}
              title={t("sb.addSource")}
              onClick={props.onAddSource}
            >
              <PlusIcon size={13} />
            </button>
          </div>
          {folders.map(renderSource)}
        </div>
      </div>

      <div className="sb-footer">
        <FunnelIcon size={13} className="sb-icon" />
        <input
          className="sb-filter"
          value={filter}
          placeholder={t("sb.filter")}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") {
              setFilter("");
              e.currentTarget.blur();
            }
          }}
        />
      </div>

      <div className="sb-resize" onMouseDown={startResize} role="separator" aria-orientation="vertical" />

      {menu && (
        <ContextMenu
          items={withFinals(menu)}
          x={menu.x}
          y={menu.y}
          searchable={menu.searchable}
          onClose={() => setMenu(null)}
        />
      )}
      <SidebarDialogs
        dialog={dialog}
        close={() => setDialog(null)}
        folder={dialogFolder}
        smart={dialogSmart}
        vfolders={vfolders}
        locks={locks}
        rereadLocks={rereadLocks}
        smartIcons={smartIcons}
        setSmartIcon={setSmartIcon}
        toggleV={toggleV}
        location={location}
        navigate={navigate}
        openEntry={openEntry}
        toast={props.toast}
        onMoveVFolder={props.onMoveVFolder}
        onSetVFolderProps={props.onSetVFolderProps}
      />
    </aside>
  );
}
