// The all-tags page: every tag with its count, browsed by starred state and
// by tag group, with rename, merge, remove, star and grouping.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { PlusIcon } from "@phosphor-icons/react/Plus";
import { StarIcon } from "@phosphor-icons/react/Star";
import { StackIcon } from "@phosphor-icons/react/Stack";
import { TagIcon } from "@phosphor-icons/react/Tag";
import { TagSimpleIcon } from "@phosphor-icons/react/TagSimple";
import * as keyed from "../../../api/generated/keyed";
import type { LibraryListEntry, TagGroupRow, TagInfo } from "../../../api/generated/commands";
import { otherLibraryMenu } from "../common/otherLibraryMenu";
import { useTranslate } from "../../../i18n";
import type { UiSettings } from "../../../settings/uiSettings";
import ContextMenu, { LABEL_COLORS, SEPARATOR, type MenuItem } from "../common/ContextMenu";
import { displayBinding, isTextField } from "../model/shortcuts";
import { errorText } from "../model/toasts";
import { AskNameDialog, BulkRenameDialog, ConfirmDialog } from "./TagDialogs";
import { filterTags, sortTags, TAG_SORTS, tagSections, type TagGroupBy, type TagNav, type TagSort } from "./tagsModel";
import "./TagsPanel.css";

export const TAGS_DRAG_TYPE = "application/x-marlun-tags";
const MERGE_MAX = 5;
const SEARCHABLE_ABOVE = 6;

export interface Props {
  tags: readonly TagInfo[];
  groups: readonly TagGroupRow[];
  /** The toolbar's search text. */
  search: string;
  view: UiSettings["tagsView"];
  sort: TagSort;
  groupBy: TagGroupBy;
  onSort: (sort: TagSort) => void;
  onGroupBy: (groupBy: TagGroupBy) => void;
  /** Go to the location of one tag. */
  onOpenTag: (name: string) => void;
  /** Go to all items with the filter set to any of these tags, filter bar open. */
  onFilterByTags: (names: string[]) => void;
  /** Reload everything after an edit reached the back end. */
  onChanged: () => void;
  /** Error toast: the operation's text and the failure. */
  toast: (operation: string, err: unknown) => void;
  /** The libraries other than the open one; with the callback, a group can be added to one. */
  otherLibraries?: readonly LibraryListEntry[];
  onAddToOtherLibrary?: (lib: LibraryListEntry, group: TagGroupRow) => void;
  /** Every item of the tag to Google Drive. */
  onDriveUpload?: (name: string) => void;
}

type Dialog =
  | { kind: "rename"; name: string }
  | { kind: "bulk"; names: string[] }
  | { kind: "merge"; names: string[] }
  | { kind: "delete"; names: string[] }
  | { kind: "removeGroup"; group: TagGroupRow };

interface Menu {
  x: number;
  y: number;
  items: MenuItem[];
}

// A tag that another window removed meanwhile is as the user asked: no
// failure, and the tags after it are removed too.
const unlessGone = (err: unknown) => {
  if (!errorText(err).startsWith("not found: tag ")) throw err;
};

const navKey = (n: TagNav) => (n.kind === "group" ? "g" + String(n.id) : n.kind);

export default function TagsPanel(props: Props) {
  const { tags, groups, search, view, sort, groupBy, onSort, onGroupBy, onOpenTag, onFilterByTags, onChanged, toast } =
    props;
  const t = useTranslate();
  const [nav, setNav] = useState<TagNav>({ kind: "all" });
  const [selected, setSelected] = useState<string[]>([]);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [renamingGroup, setRenamingGroup] = useState<number | null>(null);
  const [dropGroup, setDropGroup] = useState<number | null>(null);

  // A group that went away (removed elsewhere, library switch) leaves its view.
  const shownGroup = nav.kind === "group" ? groups.find((g) => g.id === nav.id) : undefined;
  const effectiveNav: TagNav = useMemo(() => (nav.kind === "group" && !shownGroup ? { kind: "all" } : nav), [nav, shownGroup]);

  const shown = useMemo(() => sortTags(filterTags(tags, effectiveNav, search), sort), [tags, effectiveNav, search, sort]);
  const sections = useMemo(() => tagSections(shown, effectiveNav, groupBy, groups), [shown, effectiveNav, groupBy, groups]);
  const byName = useMemo(() => new Map(tags.map((x) => [x.name, x])), [tags]);
  const selectedSet = useMemo(() => new Set(selected), [selected]);

  // Names that left the library leave the selection.
  const liveSelection = useMemo(() => selected.filter((n) => byName.has(n)), [selected, byName]);

  const run = useCallback(
    async (op: () => Promise<unknown>, failKey: string): Promise<boolean> => {
      try {
        await op();
        return true;
      } catch (err) {
        toast(t(failKey), err);
        return false;
      } finally {
        onChanged();
      }
    },
    [toast, t, onChanged],
  );

  const createGroup = useCallback(async (): Promise<TagGroupRow | null> => {
    try {
      const row = await keyed.create_tag_group({ name: t("tags.untitled"), color: null });
      return row;
    } catch (err) {
      toast(t("app.couldNotCreateTheGroup"), err);
      return null;
    } finally {
      onChanged();
    }
  }, [t, toast, onChanged]);

  const newGroupStartRename = async (names: string[] = []) => {
    const row = await createGroup();
    if (!row) return;
    if (names.length) await run(() => keyed.add_tags_to_group({ id: row.id, names }), "app.couldNotAddToThe2");
    setRenamingGroup(row.id);
  };

  const commitGroupRename = (g: TagGroupRow, text: string) => {
    setRenamingGroup(null);
    const name = text.trim();
    if (!name || name === g.name) return;
    void run(() => keyed.rename_tag_group({ id: g.id, name }), "app.couldNotRenameTheGroup");
  };

  const addToGroup = (id: number, names: string[]) => run(() => keyed.add_tags_to_group({ id, names }), "app.couldNotAddToThe2");

  const openDelete = (names: string[]) => setDialog({ kind: "delete", names });

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Delete" && e.key !== "Backspace") return;
      if (dialog || menu || e.ctrlKey || e.metaKey || e.altKey) return;
      if (isTextField(document.activeElement)) return;
      if (liveSelection.length !== 1) return;
      e.preventDefault();
      openDelete(liveSelection);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [dialog, menu, liveSelection]);

  const tagClick = (e: ReactMouseEvent, name: string) => {
    e.stopPropagation();
    if (e.ctrlKey || e.metaKey || e.shiftKey) {
      setSelected((s) => (s.includes(name) ? s.filter((x) => x !== name) : [...s, name]));
    } else onOpenTag(name);
  };

  const tagDragStart = (e: DragEvent, name: string) => {
    const names = selectedSet.has(name) ? liveSelection : [name];
    e.dataTransfer.setData(TAGS_DRAG_TYPE, JSON.stringify(names));
    e.dataTransfer.setData("text/plain", names.join(", "));
    e.dataTransfer.effectAllowed = "copy";
  };

  const groupMenuItems = (exclude: number | null, pick: (g: TagGroupRow) => void): MenuItem[] =>
    groups.filter((g) => g.id !== exclude).map((g) => ({ type: "own" as const, label: g.name, onClick: () => pick(g) }));

  const tagMenu = (e: ReactMouseEvent, name: string) => {
    e.preventDefault();
    e.stopPropagation();
    const names = selectedSet.has(name) ? liveSelection : [name];
    if (!selectedSet.has(name)) setSelected([name]);
    const infos = names.map((n) => byName.get(n)).filter((x): x is TagInfo => !!x);
    const allStarred = infos.every((x) => x.starred);
    const noneStarred = infos.every((x) => !x.starred);
    const n = names.length;
    const group = effectiveNav.kind === "group" ? shownGroup : undefined;
    const items: MenuItem[] = [
      { type: "own" as const, label: t("tags.filterItems"), onClick: () => onFilterByTags(names) },
      ...(props.onDriveUpload && n === 1 ? [{ type: "own" as const, label: t("drive.menu"), onClick: () => props.onDriveUpload?.(names[0]) }] : []),
      SEPARATOR,
      {
        type: "own" as const,
        label: t("tags.addStarred"),
        disabled: allStarred,
        onClick: () => void run(() => keyed.set_tag_starred({ names, starred: true }), "app.couldNotStarTheTag"),
      },
      {
        type: "own" as const,
        label: t("tags.removeStarred"),
        disabled: noneStarred,
        onClick: () => void run(() => keyed.set_tag_starred({ names, starred: false }), "app.couldNotStarTheTag"),
      },
      SEPARATOR,
      n === 1
        ? { type: "own" as const, label: t("tags.renameTag"), onClick: () => setDialog({ kind: "rename", name: names[0] }) }
        : { type: "own" as const, label: t("tags.renameN", { n }), onClick: () => setDialog({ kind: "bulk", names }) },
      {
        type: "submenu" as const,
        label: t("tags.addGroup"),
        items: [
          ...groupMenuItems(group?.id ?? null, (g) => void addToGroup(g.id, names)),
          ...(groups.some((g) => g.id !== group?.id) ? [SEPARATOR] : []),
          { type: "own" as const, label: t("m.newGroup"), onClick: () => void newGroupStartRename(names) },
        ],
      },
      group
        ? {
            type: "submenu" as const,
            label: t("tags.moveGroup"),
            disabled: groups.length < 2,
            items: groupMenuItems(group.id, (g) => {
              void (async () => {
                if (await addToGroup(g.id, names)) {
                  await run(() => keyed.remove_tags_from_group({ id: group.id, names }), "app.couldNotRemoveFromThe2");
                }
              })();
            }),
          }
        : { type: "own" as const, label: t("tags.moveGroup"), disabled: true, title: t("tags.moveGroupTip") },
      ...(group
        ? [
            {
              type: "own" as const,
              label: t("tags.removeFromGroup"),
              onClick: () => void run(() => keyed.remove_tags_from_group({ id: group.id, names }), "app.couldNotRemoveFromThe2"),
            },
          ]
        : []),
      ...(n > 1
        ? [
            {
              type: "own" as const,
              label: t("tags.mergeN", { n }),
              disabled: n > MERGE_MAX,
              title: n > MERGE_MAX ? t("tags.mergeMax") : undefined,
              onClick: () => setDialog({ kind: "merge", names }),
            },
          ]
        : []),
      SEPARATOR,
      { type: "own" as const, label: n === 1 ? t("tags.removeTag") : t("tags.removeN", { n }), onClick: () => openDelete(names) },
    ];
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const areaMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    const items: MenuItem[] = TAG_SORTS.map((s) => ({
      type: "own" as const,
      label: t("tagsort." + s),
      checked: sort === s,
      onClick: () => onSort(s),
    }));
    if (effectiveNav.kind === "all") {
      items.push(SEPARATOR);
      items.push({
        type: "submenu" as const,
        label: t("tags.groupBy"),
        items: (["alphabet", "groups"] as const).map((g) => ({
          type: "own" as const,
          label: t(g === "alphabet" ? "tags.alphabet" : "tags.groups"),
          checked: groupBy === g,
          onClick: () => onGroupBy(g),
        })),
      });
    }
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const groupMenu = (e: ReactMouseEvent, g: TagGroupRow) => {
    e.preventDefault();
    e.stopPropagation();
    const members = tags.filter((x) => x.groupIds.includes(g.id)).map((x) => x.name);
    const items: MenuItem[] = [
      { type: "own" as const, label: t("tags.findInGroup"), disabled: members.length === 0, onClick: () => onFilterByTags(members) },
      SEPARATOR,
      { type: "own" as const, label: t("m.rename"), caption: displayBinding("Mod+KeyR"), onClick: () => setRenamingGroup(g.id) },
      {
        type: "own" as const,
        label: t("m.remove"),
        caption: displayBinding("Mod+Backspace"),
        onClick: () => setDialog({ kind: "removeGroup", group: g }),
      },
      ...(props.onAddToOtherLibrary
        ? [otherLibraryMenu(t, props.otherLibraries ?? [], (lib) => props.onAddToOtherLibrary?.(lib, g))]
        : []),
      SEPARATOR,
      {
        type: "swatches",
        swatchValue: g.color ?? null,
        onPick: (c) =>
          void run(() => keyed.set_tag_group_color({ id: g.id, color: c === g.color ? null : c }), "app.couldNotChangeTheGroup"),
      },
    ];
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const closeMenu = useCallback(() => setMenu(null), []);
  const closeDialog = useCallback(() => setDialog(null), []);

  const counts = useMemo(() => {
    let starred = 0;
    let uncategorized = 0;
    const perGroup = new Map<number, number>();
    for (const x of tags) {
      if (x.starred) starred++;
      if (x.groupIds.length === 0) uncategorized++;
      for (const id of x.groupIds) perGroup.set(id, (perGroup.get(id) ?? 0) + 1);
    }
    return { starred, uncategorized, perGroup };
  }, [tags]);

  const go = (n: TagNav) => {
    setNav(n);
    setSelected([]);
  };

  const navRow = (n: TagNav, label: string, count: number, icon: ReactNode) => (
    <button
      type="button"
      className={navKey(effectiveNav) === navKey(n) ? "tags-nav-row active" : "tags-nav-row"}
      data-nav={navKey(n)}
      onClick={() => go(n)}
    >
      {icon}
      <span className="tags-nav-name">{label}</span>
      <span className="tags-nav-count">{count}</span>
    </button>
  );

  const emptyText =
    tags.length === 0 ? t("tags.empty") : effectiveNav.kind === "uncategorized" ? t("tags.emptyUncat") : t("fb.nothing");

  return (
    <div className="tags-panel">
      <nav className="tags-nav">
        {navRow({ kind: "all" }, t("tags.all"), tags.length, <TagSimpleIcon size={16} />)}
        {navRow({ kind: "starred" }, t("tags.starred"), counts.starred, <StarIcon size={16} />)}
        <div className="tags-nav-head">
          <span>{t("tags.groupsN", { n: groups.length })}</span>
          <button
            type="button"
            className="tags-nav-add"
            title={t("tags.createGroup")}
            aria-label={t("tags.createGroup")}
            onClick={() => void newGroupStartRename()}
          >
            <PlusIcon size={14} />
          </button>
        </div>
        {groups.map((g) => {
          const color = LABEL_COLORS.find((c) => c.name === g.color)?.hex;
          const cls = ["tags-nav-row", "group"];
          if (navKey(effectiveNav) === "g" + String(g.id)) cls.push("active");
          if (dropGroup === g.id) cls.push("drop");
          if (renamingGroup === g.id) {
            return (
              <div key={g.id} className={cls.join(" ")} data-group={g.id}>
                <StackIcon size={16} style={color ? { color } : undefined} />
                <RenameField
                  initial={g.name}
                  onCommit={(text) => commitGroupRename(g, text)}
                  onCancel={() => setRenamingGroup(null)}
                />
              </div>
            );
          }
          return (
            <button
              key={g.id}
              type="button"
              className={cls.join(" ")}
              data-group={g.id}
              onClick={() => go({ kind: "group", id: g.id })}
              onDoubleClick={() => setRenamingGroup(g.id)}
              onContextMenu={(e) => groupMenu(e, g)}
              onKeyDown={(e) => {
                const mod = e.ctrlKey || e.metaKey;
                if (mod && e.code === "KeyR") {
                  e.preventDefault();
                  setRenamingGroup(g.id);
                } else if (mod && (e.key === "Backspace" || e.key === "Delete")) {
                  e.preventDefault();
                  e.stopPropagation();
                  setDialog({ kind: "removeGroup", group: g });
                }
              }}
              onDragOver={(e) => {
                if (!e.dataTransfer.types.includes(TAGS_DRAG_TYPE)) return;
                e.preventDefault();
                setDropGroup(g.id);
              }}
              onDragLeave={() => setDropGroup((d) => (d === g.id ? null : d))}
              onDrop={(e) => {
                setDropGroup(null);
                let names: unknown;
                try {
                  names = JSON.parse(e.dataTransfer.getData(TAGS_DRAG_TYPE));
                } catch {
                  return;
                }
                if (!Array.isArray(names)) return;
                const list = names.filter((x): x is string => typeof x === "string");
                if (list.length === 0) return;
                e.preventDefault();
                void addToGroup(g.id, list);
              }}
            >
              <StackIcon size={16} style={color ? { color } : undefined} />
              <span className="tags-nav-name">{g.name}</span>
              <span className="tags-nav-count">{counts.perGroup.get(g.id) ?? 0}</span>
            </button>
          );
        })}
        {navRow({ kind: "uncategorized" }, t("sys.uncategorized"), counts.uncategorized, <TagIcon size={16} />)}
      </nav>
      <section className="tags-main" onClick={() => setSelected([])} onContextMenu={areaMenu}>
        <header className="tags-header">{t("tags.total", { n: shown.length })}</header>
        {shown.length === 0 ? (
          <div className="tags-empty">{emptyText}</div>
        ) : (
          sections.map((s) => (
            <div key={s.key} className="tags-section">
              <div className="tags-section-title">{s.title ?? t("sys.uncategorized")}</div>
              <div className={view === "list" ? "tags-list" : "tags-chips"}>
                {s.tags.map((x) => (
                  <div
                    key={x.name}
                    className={selectedSet.has(x.name) ? "tag-entry selected" : "tag-entry"}
                    data-tag={x.name}
                    draggable
                    onClick={(e) => tagClick(e, x.name)}
                    onContextMenu={(e) => tagMenu(e, x.name)}
                    onDragStart={(e) => tagDragStart(e, x.name)}
                  >
                    {x.starred && <StarIcon className="tag-star" size={12} weight="fill" />}
                    <span className="tag-name">{x.name}</span>
                    <span className="tag-count">{x.count}</span>
                  </div>
                ))}
              </div>
            </div>
          ))
        )}
      </section>
      {menu && (
        <ContextMenu
          items={menu.items}
          x={menu.x}
          y={menu.y}
          onClose={closeMenu}
          searchable={menu.items.filter((i) => i.type !== "separator").length > SEARCHABLE_ABOVE}
        />
      )}
      {dialog?.kind === "rename" && (
        <AskNameDialog
          title={t("tags.renameTag")}
          prompt={t("tags.enterNew")}
          initial={dialog.name}
          okLabel={t("tags.rename")}
          onOk={async (to) => {
            if (to !== dialog.name) await run(() => keyed.rename_tag({ from: dialog.name, to }), "app.couldNotRenameTheTag");
            setSelected([]);
          }}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === "merge" && (
        <AskNameDialog
          title={t("tags.mergeN", { n: dialog.names.length })}
          prompt={t("tags.enterMerge")}
          initial={dialog.names[0]}
          okLabel={t("tags.mergeBtn")}
          onOk={async (target) => {
            await run(() => keyed.merge_tags({ sources: dialog.names, target }), "app.couldNotMergeTags");
            setSelected([]);
          }}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === "bulk" && (
        <BulkRenameDialog
          names={dialog.names}
          onRename={async (pairs) => {
            await run(() => keyed.rename_tags_bulk({ renames: pairs }), "app.couldNotRenameTheTag");
            setSelected([]);
          }}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === "delete" && (
        <ConfirmDialog
          title={t("tags.removeTitle")}
          text={t("tags.confirmRemove", {
            what: dialog.names.length === 1 ? `“${dialog.names[0]}”` : t("tags.nTags", { n: dialog.names.length }),
            n: dialog.names.reduce((sum, n) => sum + (byName.get(n)?.count ?? 0), 0).toLocaleString("en-US"),
          })}
          okLabel={t("m.remove")}
          onOk={async () => {
            await run(async () => {
              for (const name of dialog.names) await keyed.delete_tag({ name }).catch(unlessGone);
            }, "app.couldNotDeleteTheTag");
            setSelected([]);
          }}
          onClose={closeDialog}
        />
      )}
      {dialog?.kind === "removeGroup" && (
        <ConfirmDialog
          title={t("tags.removeGroupTitle")}
          text={t("tags.confirmRemoveGroup")}
          okLabel={t("m.remove")}
          onOk={async () => {
            const id = dialog.group.id;
            if (await run(() => keyed.delete_tag_group({ id }), "app.couldNotDeleteTheGroup")) {
              setNav((n) => (n.kind === "group" && n.id === id ? { kind: "all" } : n));
            }
          }}
          onClose={closeDialog}
        />
      )}
    </div>
  );
}

// Enter or leaving the field commits, Escape cancels; whichever comes first
// ends the edit, so a blur after Enter or Escape sends nothing more.
function RenameField({ initial, onCommit, onCancel }: {
  initial: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
}) {
  const done = useRef(false);
  const finish = (fn: () => void) => {
    if (done.current) return;
    done.current = true;
    fn();
  };
  return (
    <input
      className="input tags-group-rename"
      autoFocus
      defaultValue={initial}
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={(e) => {
        e.stopPropagation();
        const text = e.currentTarget.value;
        if (e.key === "Enter") finish(() => onCommit(text));
        else if (e.key === "Escape") finish(onCancel);
      }}
      onBlur={(e) => {
        const text = e.currentTarget.value;
        finish(() => onCommit(text));
      }}
    />
  );
}
