// The sidebar's virtual folders: their tree, menu, keys, drags and rows.
import { useCallback, useEffect, useMemo, useRef, type DragEvent, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { LockIcon } from "@phosphor-icons/react/Lock";
import * as plain from "../../../api/generated/plain";
import type { VFolderRow } from "../../../api/generated/commands";
import { SEPARATOR, type MenuItem } from "../common/ContextMenu";
import type { SidebarRowHost, SidebarRowId } from "../model/commands";
import { otherLibraryMenu } from "../common/otherLibraryMenu";
import {
  buildTree,
  folderDropPos,
  folderMoveTarget,
  keyMoveTarget,
  parentOf,
  parentsWithChildren,
  siblingsOf,
  subtreeIds,
  visibleUnderFilter,
  type TreeNode,
} from "../model/tree";
import { isLocked, lockedAround } from "./folderLocks";
import { folderColor, folderIcon } from "./icons";
import { ITEMS_TYPE, VFOLDER_TYPE, copyText, dropIds, hasType, type Drag, type SidebarShared } from "./sidebarState";
import { TreeRow } from "./TreeRow";

/** `dragRef` holds the drag under way, which the sidebar's other sections share. */
export function useVirtualFolders(s: SidebarShared, dragRef: RefObject<Drag>) {
  const { t, props, here, filter, filtering, open, setOpen, marker, setMarker, renaming, setRenaming, startRename, commitRename } = s;
  const { setDialog, confirm, openMenu, count, rowKey, inQA, exportEntry, driveEntry, proofEntry, locks, rereadLocks } = s;
  const { location, navigate, vfolders } = props;
  const vTree = useMemo(() => buildTree(vfolders), [vfolders]);
  const vVisible = useMemo(() => (filtering ? visibleUnderFilter(vTree, filter) : null), [vTree, filter, filtering]);

  const vIsOpen = (id: number) => filtering || open.vOpen.includes(id);
  const toggleV = (id: number, on?: boolean) =>
    setOpen((s) => {
      const has = s.vOpen.includes(id);
      const want = on ?? !has;
      if (want === has) return s;
      return { ...s, vOpen: want ? [...s.vOpen, id] : s.vOpen.filter((x) => x !== id) };
    });
  const setVOpenMany = (ids: number[], on: boolean) =>
    setOpen((s) => ({
      ...s,
      vOpen: on ? [...new Set([...s.vOpen, ...ids])] : s.vOpen.filter((x) => !ids.includes(x)),
    }));


  // Creating a folder: the main window answers the new row, which is renamed at once.
  const { onCreateVFolder } = props;
  const createVFolder = useCallback(
    (parentId: number | null) => {
      if (parentId !== null) toggleV(parentId, true);
      onCreateVFolder(parentId)
        .then((id) => {
          if (id !== null) setRenaming({ kind: "vfolder", id });
        })
        .catch(() => {});
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [onCreateVFolder],
  );
  const lastNewSignal = useRef(props.newFolderSignal);
  useEffect(() => {
    if (lastNewSignal.current === props.newFolderSignal) return;
    lastNewSignal.current = props.newFolderSignal;
    createVFolder(null);
  }, [props.newFolderSignal, createVFolder]);

  const askDeleteV = (f: VFolderRow) =>
    confirm(t("sb.delFolder", { name: f.name }), t("m.removeFolder"), () => props.onDeleteVFolder(f.id));

  const vParents = useMemo(() => parentsWithChildren(vfolders), [vfolders]);
  const withChildren = (ids: number[]) => ids.filter((id) => vParents.has(id));

  const toggleAllFolders = () => {
    const all = withChildren(vfolders.map((f) => f.id));
    const allOpen = all.every((id) => open.vOpen.includes(id));
    setVOpenMany(all, !allOpen);
  };


  const folderMenu = (f: VFolderRow): MenuItem[] => {
    const parent = parentOf(vfolders, f.id);
    const hasKids = withChildren([f.id]).length > 0;
    const same = withChildren(siblingsOf(vfolders, parent).map((r) => r.id));
    const sameOpen = same.length > 0 && same.every((id) => open.vOpen.includes(id));
    const all = withChildren(vfolders.map((r) => r.id));
    const allOpen = all.length > 0 && all.every((id) => open.vOpen.includes(id));
    const qa = inQA("vfolder", f.id);
    // Neither a copy nor another library may take what a lock hides.
    const lockedTree = lockedAround(locks, vfolders, f.id);
    const row = folderRow(f);
    const on = (r: SidebarRowId): MenuItem => ({ type: "command", command: { row: r, sidebar: row, at: "folder" } });
    return [
      on("folder.create"),
      on("key.newSubfolder"),
      { type: "own", label: t("m.moveFolder"), onClick: () => setDialog({ kind: "move", id: f.id }) },
      {
        type: "own",
        label: qa ? t("m.removeQA") : t("m.addQA"),
        onClick: () => props.onSetQuickAccess("vfolder", f.id, !qa),
      },
      on("folder.rename"),
      { type: "own", label: t("m.copyLink"), onClick: () => copyLink(f.id) },
      on("key.autoTag"),
      {
        type: "submenu",
        label: t("m.password"),
        items: [
          { type: "own", label: t("m.pwCreate"), disabled: locks.has(f.id), onClick: () => setDialog({ kind: "lock", id: f.id, mode: "new" }) },
          { type: "own", label: t("m.pwEdit"), disabled: !locks.has(f.id), onClick: () => setDialog({ kind: "lock", id: f.id, mode: "change" }) },
          { type: "own", label: t("m.remove"), disabled: !locks.has(f.id), onClick: () => setDialog({ kind: "lock", id: f.id, mode: "reset" }) },
          { type: "own", label: t("m.lockNow"), disabled: locks.get(f.id)?.unlocked !== true, onClick: () => lockNow(f) },
        ],
      },
      {
        type: "submenu",
        label: t("m.sortBy"),
        items: [
          { type: "own", label: t("sb.sortCurAZ"), onClick: () => props.onSortVFolders(parent, false, true) },
          { type: "own", label: t("sb.sortCurZA"), onClick: () => props.onSortVFolders(parent, false, false) },
          { type: "own", label: t("sb.sortAllAZ"), onClick: () => props.onSortVFolders(null, true, true) },
          { type: "own", label: t("sb.sortAllZA"), onClick: () => props.onSortVFolders(null, true, false) },
        ],
      },
      SEPARATOR,
      {
        type: "own",
        label: vIsOpen(f.id) && hasKids ? t("m.collapseFolder") : t("m.expandFolder"),
        disabled: !hasKids,
        onClick: () => toggleV(f.id),
      },
      {
        type: "own",
        label: sameOpen ? t("m.collapseSame") : t("m.expandSame"),
        disabled: same.length === 0,
        onClick: () => setVOpenMany(same, !sameOpen),
      },
      {
        type: "own",
        label: allOpen ? t("m.collapseAll") : t("m.expandAll"),
        disabled: all.length === 0,
        onClick: () => setVOpenMany(all, !allOpen),
      },
      SEPARATOR,
      {
        type: "own",
        label: lockedTree ? t("app.folderLockedFirst") : t("m.duplicate"),
        disabled: lockedTree,
        onClick: () => props.onDuplicateVFolder(f.id),
      },
      ...exportEntry("vfolder", f.id, f.name),
      ...driveEntry({ type: "vFolder", id: f.id }, f.name),
      ...proofEntry({ type: "vFolder", id: f.id }, f.name, `v:${f.id}`),
      ...(props.onAddToOtherLibrary
        ? [
            {
              ...otherLibraryMenu(
                t,
                props.otherLibraries ?? [],
                (lib) => props.onAddToOtherLibrary?.(lib, { kind: "vFolder", id: f.id }, f.name),
                lockedTree,
              ),
              title: lockedTree ? t("app.folderLockedFirst") : undefined,
            },
          ]
        : []),
      {
        type: "own",
        label: t("m.showSub"),
        checked: f.showSubfolderContent !== false,
        onClick: () => props.onSetVFolderProps(f.id, { showSubfolderContent: f.showSubfolderContent === false }),
      },
      { type: "own", label: t("m.changeIcon"), onClick: () => setDialog({ kind: "icon", id: f.id }) },
      {
        type: "swatches",
        swatchValue: f.color ?? null,
        onPick: (c) => props.onSetVFolderProps(f.id, { color: c === f.color ? null : c }),
      },
      SEPARATOR,
      on("key.delete"),
    ];
  };

  const lockNow = (f: VFolderRow) => {
    plain.vfolder_lock_now({ id: f.id }).then(
      () => {
        rereadLocks();
        const at = location.kind === "vfolder" ? location.id : null;
        if (at !== null && subtreeIds(vfolders, f.id).has(at)) navigate({ kind: "all" });
        props.toast(t("fl.lockedToast", { name: f.name }));
      },
      (e: unknown) => props.showError(t("m.lockNow"), e),
    );
  };

  const copyLink = (id: number) => {
    copyText(`marlun://folder/${id}`)
      .then(() => props.toast(t("sb.linkCopied")))
      .catch(() => props.toast(t("sb.linkFail")));
  };


  /** What a folder's keys and menu entries do on it. */
  const folderRow = (f: VFolderRow): SidebarRowHost => ({
    rename: () => startRename("vfolder", f.id),
    remove: () => askDeleteV(f),
    newFolder: () => createVFolder(parentOf(vfolders, f.id)),
    newSubfolder: () => createVFolder(f.id),
    autoTag: () => setDialog({ kind: "autoTag", id: f.id }),
    move: (how) => {
      const to = keyMoveTarget(vfolders, f.id, how);
      if (to) props.onMoveVFolder(f.id, to.parentId, to.index);
    },
    toggleAll: toggleAllFolders,
  });

  const onFolderKey = (e: KeyboardEvent, f: VFolderRow) => {
    if (renaming?.kind === "vfolder" && renaming.id === f.id) return;
    rowKey(e, folderRow(f));
  };

  const onFolderDragOver = (e: DragEvent, f: VFolderRow) => {
    const d = dragRef.current;
    if (hasType(e, ITEMS_TYPE)) {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      setMarker({ node: `v:${f.id}`, pos: "into" });
      return;
    }
    if (d?.kind !== "vfolder") return;
    const r = e.currentTarget.getBoundingClientRect();
    const pos = folderDropPos(e.clientY - r.top, r.height);
    if (!folderMoveTarget(vfolders, d.id, f.id, pos)) {
      setMarker(null);
      return;
    }
    e.preventDefault();
    setMarker({ node: `v:${f.id}`, pos });
  };

  const onFolderDrop = (e: DragEvent, f: VFolderRow) => {
    e.preventDefault();
    e.stopPropagation();
    const m = marker;
    setMarker(null);
    const ids = dropIds(e);
    if (ids) {
      props.onDropItems(f.id, ids);
      return;
    }
    const d = dragRef.current;
    dragRef.current = null;
    if (d?.kind !== "vfolder") return;
    const pos = m?.node === `v:${f.id}` ? m.pos : "into";
    const to = folderMoveTarget(vfolders, d.id, f.id, pos);
    if (!to) return;
    if (pos === "into") toggleV(f.id, true);
    props.onMoveVFolder(d.id, to.parentId, to.index);
  };

  const renderFolder = (n: TreeNode<VFolderRow>): ReactNode => {
    const f = n.row;
    if (vVisible && !vVisible.has(f.id)) return null;
    const locked = isLocked(locks, f.id);
    // A locked folder shows neither its count nor its children.
    const kids = locked ? [] : n.children;
    const expanded = kids.length > 0 && vIsOpen(f.id);
    const Pic = locked ? LockIcon : folderIcon(f.icon);
    const key = `v:${f.id}`;
    const mark = marker?.node === key ? marker.pos : null;
    const renamed = renaming?.kind === "vfolder" && renaming.id === f.id;
    return (
      <TreeRow
        key={f.id}
        kind="sb-folder"
        data={{ "data-vfolder": f.id }}
        depth={n.depth}
        active={here === key}
        mark={mark}
        draggable={renaming?.id !== f.id}
        caret={{ shown: kids.length > 0, open: expanded, onToggle: () => toggleV(f.id) }}
        icon={<Pic size={15} className="sb-icon" style={{ color: folderColor(f.color) }} />}
        name={f.name}
        rename={renamed ? { onDone: (text) => commitRename("vfolder", f.id, f.name, text), onCancel: () => setRenaming(null) } : null}
        count={!locked && count(f.itemCount)}
        handlers={{
          onClick: () => (locked ? setDialog({ kind: "unlock", id: f.id }) : navigate({ kind: "vfolder", id: f.id })),
          onDoubleClick: () => {
            if (props.doubleClick === "expand" && kids.length > 0) toggleV(f.id);
            else startRename("vfolder", f.id);
          },
          onContextMenu: (e) => openMenu(e, folderMenu(f), true),
          onKeyDown: (e) => onFolderKey(e, f),
          onDragStart: (e) => {
            dragRef.current = { kind: "vfolder", id: f.id };
            if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
            e.dataTransfer?.setData(VFOLDER_TYPE, String(f.id));
          },
          onDragEnd: () => {
            dragRef.current = null;
            setMarker(null);
          },
          onDragOver: (e) => onFolderDragOver(e, f),
          onDragLeave: () => setMarker((m) => (m?.node === key ? null : m)),
          onDrop: (e) => onFolderDrop(e, f),
        }}
      >
        {expanded && kids.map(renderFolder)}
      </TreeRow>
    );
  };


  return { vTree, vVisible, toggleV, createVFolder, renderFolder };
}
