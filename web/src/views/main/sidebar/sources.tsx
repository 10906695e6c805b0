// The sidebar's source folders and their directory trees.
import type { DragEvent, ReactNode } from "react";
import { BookmarkSimpleIcon } from "@phosphor-icons/react/BookmarkSimple";
import { CloudSlashIcon } from "@phosphor-icons/react/CloudSlash";
import { FolderSimpleIcon } from "@phosphor-icons/react/FolderSimple";
import { HardDriveIcon } from "@phosphor-icons/react/HardDrive";
import type { DirTreeNode, FolderRow } from "../../../api/generated/commands";
import { SEPARATOR, type MenuItem } from "../common/ContextMenu";
import { locationKey, type Location } from "../model/location";
import { nameMatches, visibleDirs } from "../model/tree";
import { ITEMS_TYPE, dropIds, hasType, type MenuState, type SidebarShared } from "./sidebarState";
import { Caret } from "./TreeRow";

export function sourceRows(s: SidebarShared) {
  const { t, props, here, filter, filtering, open, setOpen, trees, dirsOpen, setDirsOpen, marker, setMarker, openMenu, count, confirm, driveEntry, proofEntry } = s;
  const { navigate } = props;
  const dirKey = (id: number, rel: string) => `${id}:${rel}`;
  const sIsOpen = (id: number) => filtering || open.sOpen.includes(id);
  const toggleS = (id: number) =>
    setOpen((s) => ({ ...s, sOpen: s.sOpen.includes(id) ? s.sOpen.filter((x) => x !== id) : [...s.sOpen, id] }));

  const finalsOf = (f: FolderRow, rel: string | null): MenuState["finals"] =>
    props.onSendFinals ? { path: rel ? `${f.path.replace(/\/+$/, "")}/${rel}` : f.path, offline: !f.online } : undefined;

  const sourceMenu = (f: FolderRow, rel: string | null): MenuItem[] => {
    const offline = !f.online;
    const tip = offline ? t("sb.folderOffline") : undefined;
    const items: MenuItem[] = [
      { type: "own", label: t("m.rescan"), disabled: offline, title: tip, onClick: () => props.onRescanSource(f.id) },
      {
        type: "own",
        label: t("sb.reveal"),
        disabled: offline,
        title: tip,
        onClick: () => props.onRevealPath(rel ? `${f.path}/${rel}` : f.path),
      },
    ];
    if (rel === null) items.push({ type: "own", label: t("m.syncXmp"), disabled: offline, title: tip, onClick: () => props.onSyncXmp(f.id) });
    const name = rel ? rel.slice(rel.lastIndexOf("/") + 1) : sourceName(f);
    items.push(...driveEntry({ type: "folder", folderId: f.id, subPath: rel }, name, { disabled: offline, title: tip }));
    items.push(
      ...proofEntry({ type: "folder", folderId: f.id, subPath: rel }, name, rel ? `f:${f.id}/${rel}` : `f:${f.id}`, { disabled: offline, title: tip }),
    );
    const onAiCull = props.onAiCull;
    if (onAiCull) {
      items.push({ type: "own", label: t("ai.menu"), disabled: offline, title: tip, onClick: () => onAiCull({ folderId: f.id, subDir: rel ?? "", name }) });
    }
    if (rel === null) {
      items.push(
        SEPARATOR,
        {
          type: "own",
          label: t("m.removeFromLib"),
          onClick: () =>
            confirm(t("sb.removeSource", { name: sourceName(f) }), t("m.remove"), () => props.onRemoveSource(f.id)),
        },
      );
    }
    return items;
  };

  const sourceName = (f: FolderRow) => (f.kind === "bookmarks" ? t("bm.folder") : f.name);

  const sourceDrop = (f: FolderRow, rel: string | null, key: string) =>
    props.onDropItemsOnSource
      ? {
          onDragOver: (e: DragEvent) => {
            if (!hasType(e, ITEMS_TYPE)) return;
            e.preventDefault();
            if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
            setMarker({ node: key, pos: "into" });
          },
          onDragLeave: () => setMarker((m) => (m?.node === key ? null : m)),
          onDrop: (e: DragEvent) => {
            e.preventDefault();
            setMarker(null);
            const ids = dropIds(e);
            if (ids) props.onDropItemsOnSource?.(f.id, rel, ids);
          },
        }
      : {};

  const renderDir = (f: FolderRow, d: DirTreeNode, depth: number, visible: Set<string> | null): ReactNode => {
    if (visible && !visible.has(d.relPath)) return null;
    const key = dirKey(f.id, d.relPath);
    const expanded = d.children.length > 0 && (filtering || dirsOpen.has(key));
    const loc: Location = { kind: "folder", id: f.id, subPath: d.relPath };
    const active = here === locationKey(loc);
    return (
      <div key={key} className="sb-node">
        <div
          className={"sb-row sb-dir" + (active ? " active" : "") + (marker?.node === key ? " drop-into" : "")}
          data-dir={key}
          title={`${f.path}/${d.relPath}`}
          style={{ paddingLeft: 6 + depth * 14 }}
          onClick={() => navigate(loc)}
          onContextMenu={(e) => openMenu(e, sourceMenu(f, d.relPath), undefined, finalsOf(f, d.relPath))}
          {...sourceDrop(f, d.relPath, key)}
        >
          <Caret
            shown={d.children.length > 0}
            open={expanded}
            onToggle={() =>
              setDirsOpen((s) => {
                const next = new Set(s);
                if (next.has(key)) next.delete(key);
                else next.add(key);
                return next;
              })
            }
          />
          <FolderSimpleIcon size={15} className="sb-icon" />
          <span className="sb-name">{d.name}</span>
          {count(d.itemCount)}
        </div>
        {expanded && d.children.map((c) => renderDir(f, c, depth + 1, visible))}
      </div>
    );
  };

  const renderSource = (f: FolderRow): ReactNode => {
    const tree = trees.get(f.id);
    const visible = filtering && tree ? visibleDirs(tree, filter) : null;
    const matches = nameMatches(sourceName(f), filter);
    if (filtering && !matches && !(visible && visible.size > 0)) return null;
    const hasKids = tree ? tree.children.length > 0 : true;
    const expanded = sIsOpen(f.id) && !!tree && tree.children.length > 0;
    const key = `f:${f.id}`;
    const Pic = f.kind === "bookmarks" ? BookmarkSimpleIcon : f.online ? HardDriveIcon : CloudSlashIcon;
    return (
      <div key={f.id} className="sb-node">
        <div
          className={
            "sb-row sb-source" +
            (here === key ? " active" : "") +
            (f.online ? "" : " offline") +
            (marker?.node === key ? " drop-into" : "")
          }
          data-source={f.id}
          title={f.online ? f.path : `${f.path} (${t("sb.offline")})`}
          onClick={() => navigate({ kind: "folder", id: f.id })}
          onContextMenu={(e) => openMenu(e, sourceMenu(f, null), undefined, finalsOf(f, null))}
          {...sourceDrop(f, null, key)}
        >
          <Caret shown={hasKids} open={expanded} onToggle={() => toggleS(f.id)} />
          <Pic size={15} className="sb-icon" />
          <span className="sb-name">{sourceName(f)}</span>
          {count(f.itemCount)}
        </div>
        {expanded && tree && tree.children.map((c) => renderDir(f, c, 1, visible))}
      </div>
    );
  };

  return { renderSource };
}
