// The pop-up menu behind every right-click of the main window: rows,
// sub-menus, colour swatches and an optional search field. A row of the
// command table is an entry that names the row and what it acts on: its
// label, its key's caption and its action are the row's. Every other entry
// says what it is instead: the menu's own choice, a sub-menu, a separator or
// the colour swatches.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { useTranslate } from "../../../i18n";
import { entryLabel, runRowTarget, type RowTarget } from "../model/commands";
import { foldText } from "../model/fold";
import { formatCount } from "../model/location";
import { shortcutCaption } from "../model/shortcuts";
import "./ContextMenu.css";

export interface EntryState {
  disabled?: boolean;
  title?: string;
  /** true or false shows the check column with or without a tick. */
  checked?: boolean;
}

/** A row of the command table: the row names it, shows its key and runs it on what `command` names. */
export type CommandItem = EntryState & { type: "command"; command: RowTarget };
/**
 * An entry that is no command: the menu's own choice (a plugin, a library, a
 * folder's setting). `caption` is only for a key the menu's own view reads
 * (the tags panel's), which no row of the command table holds.
 */
export type OwnItem = EntryState & { type: "own"; label: string; onClick?: () => void; caption?: string };
export interface SubmenuItem {
  type: "submenu";
  label: string;
  items: MenuItem[];
  disabled?: boolean;
  title?: string;
}
export interface SeparatorItem {
  type: "separator";
}
/** The eight label colours; without `onPick` the row is shown disabled. */
export interface SwatchItem {
  type: "swatches";
  onPick?: (color: string) => void;
  swatchValue?: string | null;
  title?: string;
}
export type MenuItem = CommandItem | OwnItem | SubmenuItem | SeparatorItem | SwatchItem;

export const SEPARATOR: SeparatorItem = { type: "separator" };

export interface Props {
  items: MenuItem[];
  x: number;
  y: number;
  onClose: () => void;
  searchable?: boolean;
}

export const LABEL_COLORS: readonly { name: string; hex: string }[] = [
  { name: "red", hex: "#ff6667" },
  { name: "orange", hex: "#ffaa33" },
  { name: "yellow", hex: "#f2d918" },
  { name: "green", hex: "#7ee517" },
  { name: "aqua", hex: "#30f2d2" },
  { name: "blue", hex: "#1abaff" },
  { name: "purple", hex: "#daa6ff" },
  { name: "pink", hex: "#ff99dd" },
];

const EDGE = 4;

type T = (key: string, params?: Record<string, string | number>) => string;

/** The label an entry shows: a command's as its row names it in this menu. */
export function labelOf(it: MenuItem, t: T): string | undefined {
  switch (it.type) {
    case "command": {
      const { key, n } = entryLabel(it.command);
      return n === undefined ? t(key) : t(key, { n: formatCount(n) });
    }
    case "own":
    case "submenu":
      return it.label;
    case "separator":
    case "swatches":
      return undefined;
  }
}

/** Where a top-level menu of size w×h goes so that it stays inside the window. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  let left = x;
  let top = y;
  if (left + w > winW - EDGE) left = winW - EDGE - w;
  if (top + h > winH - EDGE) top = winH - EDGE - h;
  return { left: Math.max(EDGE, left), top: Math.max(EDGE, top) };
}

/**
 * Where a sub-menu of size w×h goes beside its row (`row`, the parent's box
 * `parent`): to the right of the row, or to the left of the parent when the
 * window ends first; level with the row, moved up to end inside the window.
 */
export function placeSubMenu(row: DOMRect, parent: DOMRect, w: number, h: number, winW: number, winH: number) {
  let left = row.right;
  if (left + w > winW - EDGE) left = parent.left - w;
  let top = row.top - 6;
  if (top + h > winH - EDGE) top = winH - EDGE - h;
  return { left: Math.max(EDGE, left), top: Math.max(EDGE, top) };
}

/** Rows shown for a search text: matching labels, no separators. */
export function searchItems(items: readonly MenuItem[], query: string, t: T): MenuItem[] {
  const q = foldText(query.trim());
  if (!q) return [...items];
  return items.filter((it) => {
    const label = labelOf(it, t);
    return label !== undefined && foldText(label).includes(q);
  });
}

const selectable = (it: MenuItem) => (it.type === "command" || it.type === "own" || it.type === "submenu") && !it.disabled;

function step(items: readonly MenuItem[], from: number, dir: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + dir * k) % n) + n) % n;
    if (selectable(items[i])) return i;
  }
  return -1;
}

/** Scrolls the row's own menu, when it scrolls, until the row shows whole. */
function keepInView(row: HTMLElement) {
  const panel = row.parentElement?.closest<HTMLElement>(".ctx-menu");
  if (!panel || panel.scrollHeight <= panel.clientHeight) return;
  const box = panel.getBoundingClientRect();
  const top = box.top + panel.clientTop;
  const bottom = top + panel.clientHeight;
  const r = row.getBoundingClientRect();
  if (r.top < top) panel.scrollTop -= top - r.top;
  else if (r.bottom > bottom) panel.scrollTop += r.bottom - bottom;
}

/** Whether the wheel turns over a menu that scrolls: that menu takes it, and nothing closes. */
function scrollsUnder(target: EventTarget | null, root: HTMLElement | null): boolean {
  const panel = target instanceof Element ? target.closest<HTMLElement>(".ctx-menu") : null;
  return !!panel && !!root?.contains(panel) && panel.scrollHeight > panel.clientHeight;
}

export default function ContextMenu({ items, x, y, onClose, searchable = false }: Props) {
  const t = useTranslate();
  const rootRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const rowRefs = useRef(new Map<string, HTMLButtonElement>());
  const [query, setQuery] = useState("");
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  // Per level: the highlighted row; `open[l]` is the row at level l whose sub-menu shows.
  const [active, setActive] = useState<number[]>([-1]);
  const [open, setOpen] = useState<number[]>([]);
  const shown = useMemo(() => (searchable ? searchItems(items, query, t) : items), [items, query, searchable, t]);

  useLayoutEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y, shown.length]);

  // The first frame is drawn hidden, to be measured, and a hidden field takes no
  // focus: the search gets it once the menu shows.
  const visible = pos !== null;
  useEffect(() => {
    if (visible) searchRef.current?.focus({ preventScroll: true });
  }, [visible]);

  // The row the keys reach stays in view in a menu that scrolls.
  useLayoutEffect(() => {
    active.forEach((i, level) => {
      const row = i >= 0 ? rowRefs.current.get(`${level}:${i}`) : undefined;
      if (row) keepInView(row);
    });
  }, [active]);

  const levelItems = useCallback(
    (level: number): MenuItem[] => {
      let list = shown;
      for (let l = 0; l < level; l++) {
        const it = list[open[l]];
        list = it?.type === "submenu" ? it.items : [];
      }
      return list;
    },
    [shown, open],
  );

  const activate = useCallback(
    (it: MenuItem) => {
      if ((it.type !== "command" && it.type !== "own") || it.disabled) return;
      onClose();
      if (it.type === "command") runRowTarget(it.command);
      else it.onClick?.();
    },
    [onClose],
  );

  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) onClose();
    };
    const close = () => onClose();
    const wheel = (e: WheelEvent) => {
      if (!scrollsUnder(e.target, rootRef.current)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      const level = Math.max(0, active.length - 1);
      const list = levelItems(level);
      const cur = active[level] ?? -1;
      const setAt = (i: number) => setActive([...active.slice(0, level), i]);
      const openSub = (it: SubmenuItem) => {
        setOpen([...open.slice(0, level), cur]);
        setActive([...active.slice(0, level + 1), step(it.items, -1, 1)]);
      };
      switch (e.key) {
        case "Escape":
          onClose();
          break;
        case "ArrowDown":
          setAt(step(list, cur, 1));
          break;
        case "ArrowUp":
          setAt(step(list, cur < 0 ? 0 : cur, -1));
          break;
        case "ArrowRight": {
          const it = list[cur];
          if (it?.type !== "submenu" || it.disabled) return;
          openSub(it);
          break;
        }
        case "ArrowLeft":
          if (level === 0) return;
          setOpen(open.slice(0, level - 1));
          setActive(active.slice(0, level));
          break;
        case "Enter": {
          const it = list[cur];
          if (!it) return;
          if (it.type === "submenu") {
            if (!it.disabled) openSub(it);
          } else activate(it);
          break;
        }
        default:
          return;
      }
      e.preventDefault();
      e.stopPropagation();
    };
    document.addEventListener("mousedown", outside, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("wheel", wheel, { passive: true });
    return () => {
      document.removeEventListener("mousedown", outside, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("wheel", wheel);
    };
  }, [onClose, active, open, levelItems, activate]);

  const pointAt = (level: number, i: number, it: MenuItem) => {
    setActive([...active.slice(0, level), i]);
    setOpen([...open.slice(0, level), ...(it.type === "submenu" && !it.disabled ? [i] : [])]);
  };

  const renderRows = (list: readonly MenuItem[], level: number): ReactNode =>
    list.map((it, i) => {
      if (it.type === "separator") return <div key={i} className="ctx-sep" role="separator" />;
      if (it.type === "swatches") return <SwatchRow key={i} item={it} onClose={onClose} />;
      const cls = ["menu-item", "ctx-row"];
      if (it.disabled) cls.push("disabled");
      if (active[level] === i) cls.push("active");
      const caption = it.type === "command" ? shortcutCaption(it.command.row) : it.type === "own" ? it.caption : undefined;
      const checked = it.type === "submenu" ? undefined : it.checked;
      const refKey = `${level}:${i}`;
      return (
        <Cell key={i}>
          {(cell) => (
            <>
              <button
                ref={(el) => {
                  if (el) rowRefs.current.set(refKey, el);
                  else rowRefs.current.delete(refKey);
                }}
                type="button"
                className={cls.join(" ")}
                title={it.title}
                aria-disabled={it.disabled || undefined}
                onMouseEnter={() => pointAt(level, i, it)}
                onClick={() => activate(it)}
              >
                {checked !== undefined && <span className="ctx-check">{checked && <CheckIcon size={12} weight="bold" />}</span>}
                <span className="ctx-label">{labelOf(it, t)}</span>
                {caption && <span className="ctx-key">{caption}</span>}
                {it.type === "submenu" && <CaretRightIcon className="ctx-arrow" size={12} />}
              </button>
              {it.type === "submenu" && open[level] === i && !it.disabled && <SubPanel cell={cell}>{renderRows(it.items, level + 1)}</SubPanel>}
            </>
          )}
        </Cell>
      );
    });

  const style = { left: pos?.left ?? x, top: pos?.top ?? y, visibility: pos ? undefined : ("hidden" as const) };
  return (
    <div ref={rootRef} className="ctx-menu no-drag" role="menu" style={style} onContextMenu={(e) => e.preventDefault()}>
      {searchable && (
        <input
          ref={searchRef}
          className="ctx-search input"
          placeholder={t("ctx.search")}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive([-1]);
            setOpen([]);
          }}
        />
      )}
      {renderRows(shown, 0)}
    </div>
  );
}

/** A row's box, which its sub-menu is placed beside. */
function Cell({ children }: { children: (cell: RefObject<HTMLDivElement | null>) => ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  return (
    <div ref={ref} className="ctx-cell">
      {children(ref)}
    </div>
  );
}

type Place = { left: number; top: number };

/** Where the sub-menu `el` of the row `row` goes now, or null while either is missing. */
function subMenuPlace(el: HTMLElement | null, row: HTMLElement | null): Place | null {
  const parent = row?.parentElement?.closest(".ctx-menu");
  if (!el || !row || !parent) return null;
  const r = el.getBoundingClientRect();
  return placeSubMenu(row.getBoundingClientRect(), parent.getBoundingClientRect(), r.width, r.height, window.innerWidth, window.innerHeight);
}

const samePlace = (a: Place | null, b: Place) => !!a && a.left === b.left && a.top === b.top;

// Fixed to the window beside its row, so a parent menu that scrolls neither
// clips it nor carries it away: placed again whenever a menu scrolls.
function SubPanel({ cell, children }: { cell: RefObject<HTMLDivElement | null>; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<Place | null>(null);
  // Whenever its rows change: rows that arrive late (an app list, a folder's album) change its size.
  useLayoutEffect(() => {
    const next = subMenuPlace(ref.current, cell.current);
    if (next) setPos((p) => (samePlace(p, next) ? p : next));
  }, [cell, children]);
  useEffect(() => {
    const place = () => {
      const next = subMenuPlace(ref.current, cell.current);
      if (next) setPos((p) => (samePlace(p, next) ? p : next));
    };
    document.addEventListener("scroll", place, true);
    return () => document.removeEventListener("scroll", place, true);
  }, [cell]);
  const style = { left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos ? undefined : ("hidden" as const) };
  return (
    <div ref={ref} className="ctx-menu ctx-sub" role="menu" style={style}>
      {children}
    </div>
  );
}

function SwatchRow({ item, onClose }: { item: SwatchItem; onClose: () => void }) {
  const t = useTranslate();
  const pick = item.onPick;
  return (
    <div className={pick ? "ctx-swatches on" : "ctx-swatches"} title={item.title} aria-disabled={!pick || undefined}>
      {LABEL_COLORS.map((c) => (
        <span
          key={c.name}
          role="button"
          className={item.swatchValue === c.name ? "ctx-swatch sel" : "ctx-swatch"}
          title={t("color." + c.name)}
          style={{ background: c.hex }}
          onClick={() => {
            if (!pick) return;
            onClose();
            pick(c.name);
          }}
        />
      ))}
    </div>
  );
}
