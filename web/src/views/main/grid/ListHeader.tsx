// The list layout's header: sortable column titles and, on its context menu,
// the checklist of columns.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { ArrowDownIcon } from "@phosphor-icons/react/ArrowDown";
import { ArrowUpIcon } from "@phosphor-icons/react/ArrowUp";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { useTranslate } from "../../../i18n";
import type { SortKey } from "../../../settings/uiSettings";
import { LIST_COLUMNS, toggleColumn, type ListColumn } from "./listColumns";

export interface ListHeaderProps {
  columns: readonly ListColumn[];
  listCols: readonly string[];
  sort: SortKey;
  asc: boolean;
  height: number;
  /** The rows' distance from the list's sides. */
  inset: number;
  /** The width of the rows' scroll bar, which the header has not. */
  scrollBar: number;
  onSort: (sort: SortKey) => void;
  onListCols: (cols: string[]) => void;
}

export function ListHeader({ columns, listCols, sort, asc, height, inset, scrollBar, onSort, onListCols }: ListHeaderProps) {
  const t = useTranslate();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenu(null);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenu(null);
    };
    window.addEventListener("mousedown", down);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", down);
      window.removeEventListener("keydown", key);
    };
  }, [menu]);

  const arrow = (key: SortKey | null) => (key !== null && key === sort ? asc ? <ArrowUpIcon size={10} /> : <ArrowDownIcon size={10} /> : null);

  const openMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };

  return (
    <div className="ig-list-header" style={{ height, paddingLeft: inset, paddingRight: inset + scrollBar }} onContextMenu={openMenu}>
      <button type="button" className="ig-h ig-h-name" onClick={() => onSort("title")}>
        {t("grid.name")}
        {arrow("title")}
      </button>
      {columns.map((c) => (
        <button
          key={c.key}
          type="button"
          className={`ig-h ig-col-${c.key}${c.sort ? "" : " fixed"}`}
          style={{ width: c.width }}
          onClick={c.sort ? () => onSort(c.sort as SortKey) : undefined}
        >
          {t(c.label)}
          {arrow(c.sort)}
        </button>
      ))}
      {menu ? (
        <div ref={menuRef} className="popover ig-col-menu" style={{ left: menu.x, top: menu.y }}>
          {LIST_COLUMNS.map((c) => (
            <button key={c.key} type="button" className="menu-item" onClick={() => onListCols(toggleColumn(listCols, c.key))}>
              <span className="ig-check">{listCols.includes(c.key) ? <CheckIcon size={12} /> : null}</span>
              {t(c.label)}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
