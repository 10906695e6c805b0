// The pop-up menu behind every right-click of the main window: rows,
// sub-menus, colour swatches and an optional search field.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { useTranslate } from "../../../i18n";
import { foldText } from "../model/fold";
import "./ContextMenu.css";

export interface MenuItem {
  label?: string;
  onClick?: () => void;
  disabled?: boolean;
  title?: string;
  /** true or false shows the check column with or without a tick. */
  checked?: boolean;
  shortcut?: string;
  items?: MenuItem[];
  sep?: boolean;
  swatches?: boolean;
  onPick?: (color: string) => void;
  swatchValue?: string | null;
}

export interface Props {
  items: MenuItem[];
  x: number;
  y: number;
  onClose: () => void;
  searchable?: boolean;
  /** Drawn as a sub-menu of another menu. */
  sub?: boolean;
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

/** Where a top-level menu of size w×h goes so that it stays inside the window. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  let left = x;
  let top = y;
  if (left + w > winW - EDGE) left = winW - EDGE - w;
  if (top + h > winH - EDGE) top = winH - EDGE - h;
  return { left: Math.max(EDGE, left), top: Math.max(EDGE, top) };
}

/** Rows shown for a search text: matching labels, no separators. */
export function searchItems(items: readonly MenuItem[], query: string): MenuItem[] {
  const q = foldText(query.trim());
  if (!q) return [...items];
  return items.filter((it) => !it.sep && it.label !== undefined && foldText(it.label).includes(q));
}

const selectable = (it: MenuItem) => !it.sep && !it.swatches && !it.disabled;

function step(items: readonly MenuItem[], from: number, dir: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + dir * k) % n) + n) % n;
    if (selectable(items[i])) return i;
  }
  return -1;
}

export default function ContextMenu({ items, x, y, onClose, searchable = false, sub = false }: Props) {
  const t = useTranslate();
  const rootRef = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState("");
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  // Per level: the highlighted row; `open[l]` is the row at level l whose sub-menu shows.
  const [active, setActive] = useState<number[]>([-1]);
  const [open, setOpen] = useState<number[]>([]);
  const shown = useMemo(() => (searchable && !sub ? searchItems(items, query) : items), [items, query, searchable, sub]);

  useLayoutEffect(() => {
    const el = rootRef.current;
    if (!el || sub) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y, sub, shown.length]);

  const levelItems = useCallback(
    (level: number): MenuItem[] => {
      let list = shown;
      for (let l = 0; l < level; l++) list = list[open[l]]?.items ?? [];
      return list;
    },
    [shown, open],
  );

  const activate = useCallback(
    (it: MenuItem) => {
      if (it.disabled || it.sep || it.swatches || it.items) return;
      onClose();
      it.onClick?.();
    },
    [onClose],
  );

  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) onClose();
    };
    const close = () => onClose();
    const key = (e: KeyboardEvent) => {
      const level = Math.max(0, active.length - 1);
      const list = levelItems(level);
      const cur = active[level] ?? -1;
      const setAt = (i: number) => setActive([...active.slice(0, level), i]);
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
          if (!it?.items || it.disabled) return;
          setOpen([...open.slice(0, level), cur]);
          setActive([...active.slice(0, level + 1), step(it.items, -1, 1)]);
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
          if (it.items && !it.disabled) {
            setOpen([...open.slice(0, level), cur]);
            setActive([...active.slice(0, level + 1), step(it.items, -1, 1)]);
          } else activate(it);
          break;
        }
        default:
          return;
      }
      e.preventDefault();
      e.stopPropagation();
    };
    if (sub) return;
    document.addEventListener("mousedown", outside, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("wheel", close, { passive: true });
    return () => {
      document.removeEventListener("mousedown", outside, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("wheel", close);
    };
  }, [sub, onClose, active, open, levelItems, activate]);

  const pointAt = (level: number, i: number, it: MenuItem) => {
    setActive([...active.slice(0, level), i]);
    setOpen([...open.slice(0, level), ...(it.items && !it.disabled ? [i] : [])]);
  };

  const renderRows = (list: readonly MenuItem[], level: number): ReactNode =>
    list.map((it, i) => {
      if (it.sep) return <div key={i} className="ctx-sep" role="separator" />;
      if (it.swatches) return <SwatchRow key={i} item={it} onClose={onClose} />;
      const cls = ["menu-item", "ctx-row"];
      if (it.disabled) cls.push("disabled");
      if (active[level] === i) cls.push("active");
      return (
        <div key={i} className="ctx-cell">
          <button
            type="button"
            className={cls.join(" ")}
            title={it.title}
            aria-disabled={it.disabled || undefined}
            onMouseEnter={() => pointAt(level, i, it)}
            onClick={() => activate(it)}
          >
            {it.checked !== undefined && <span className="ctx-check">{it.checked && <CheckIcon size={12} weight="bold" />}</span>}
            <span className="ctx-label">{it.label}</span>
            {it.shortcut && <span className="ctx-key">{it.shortcut}</span>}
            {it.items && <CaretRightIcon className="ctx-arrow" size={12} />}
          </button>
          {it.items && open[level] === i && !it.disabled && (
            <SubPanel>{renderRows(it.items, level + 1)}</SubPanel>
          )}
        </div>
      );
    });

  const style = sub ? undefined : { left: pos?.left ?? x, top: pos?.top ?? y, visibility: pos ? undefined : ("hidden" as const) };
  return (
    <div
      ref={rootRef}
      className={sub ? "ctx-menu ctx-sub no-drag" : "ctx-menu no-drag"}
      role="menu"
      style={style}
      onContextMenu={(e) => e.preventDefault()}
    >
      {searchable && !sub && (
        <input
          className="ctx-search input"
          autoFocus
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

// Next to its row, or to the left of the parent when the window ends first.
function SubPanel({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [flip, setFlip] = useState(false);
  const [shift, setShift] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setFlip(r.right > window.innerWidth - EDGE);
    const over = r.bottom - (window.innerHeight - EDGE);
    setShift(over > 0 ? Math.min(over, Math.max(0, r.top - EDGE)) : 0);
  }, []);
  return (
    <div
      ref={ref}
      className={flip ? "ctx-menu ctx-sub flip" : "ctx-menu ctx-sub"}
      role="menu"
      style={shift ? { transform: `translateY(${-shift}px)` } : undefined}
    >
      {children}
    </div>
  );
}

function SwatchRow({ item, onClose }: { item: MenuItem; onClose: () => void }) {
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
