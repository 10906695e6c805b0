// A small pop-up menu for the sidebar's rows. Its item shape is that of the
// shared context menu, so the shared component can take its place.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { fold } from "./tree";
import { FOLDER_COLOR_NAMES, folderColor } from "./icons";

export interface MenuItem {
  label?: string;
  onClick?: () => void;
  disabled?: boolean;
  title?: string;
  checked?: boolean;
  shortcut?: string;
  items?: MenuItem[];
  sep?: boolean;
  swatches?: boolean;
  onPick?: (color: string) => void;
  swatchValue?: string | null;
}

export interface SidebarMenuProps {
  items: MenuItem[];
  x: number;
  y: number;
  onClose: () => void;
  searchable?: boolean;
  searchPlaceholder?: string;
  sub?: boolean;
}

export function SidebarMenu({ items, x, y, onClose, searchable, searchPlaceholder, sub }: SidebarMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<number | null>(null);
  const [pos, setPos] = useState({ x, y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (sub || !el || typeof window === "undefined") return;
    const r = el.getBoundingClientRect();
    const nx = Math.max(0, Math.min(x, window.innerWidth - r.width));
    const ny = Math.max(0, Math.min(y, window.innerHeight - r.height));
    if (nx !== pos.x || ny !== pos.y) setPos({ x: nx, y: ny });
  }, [x, y, pos.x, pos.y, sub]);

  useEffect(() => {
    if (sub) return;
    const down = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !ref.current?.contains(e.target)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [onClose, sub]);

  const shown = query.trim()
    ? flatten(items).filter((i) => i.label && fold(i.label).includes(fold(query.trim())))
    : items;
  const run = (item: MenuItem) => {
    if (item.disabled || item.items) return;
    onClose();
    item.onClick?.();
  };

  return (
    <div
      ref={ref}
      className={sub ? "sb-menu sb-submenu" : "sb-menu"}
      style={sub ? undefined : { left: pos.x, top: pos.y }}
      role="menu"
      onContextMenu={(e) => e.preventDefault()}
    >
      {searchable && !sub && (
        <input
          className="sb-menu-search"
          autoFocus
          value={query}
          placeholder={searchPlaceholder}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => e.stopPropagation()}
        />
      )}
      {shown.map((item, i) => {
        if (item.sep) return <div key={i} className="sb-menu-sep" role="separator" />;
        if (item.swatches) {
          return (
            <div key={i} className="sb-menu-swatches" title={item.title}>
              {FOLDER_COLOR_NAMES.map((name) => (
                <button
                  key={name}
                  type="button"
                  className={item.swatchValue === name ? "sb-swatch sb-swatch-on" : "sb-swatch"}
                  style={{ background: folderColor(name) }}
                  aria-label={name}
                  data-color={name}
                  onClick={() => {
                    onClose();
                    item.onPick?.(name);
                  }}
                />
              ))}
            </div>
          );
        }
        const hasSub = !!item.items;
        return (
          <div
            key={i}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            className={"sb-menu-item" + (item.disabled ? " disabled" : "") + (open === i ? " open" : "")}
            title={item.title}
            onMouseEnter={() => setOpen(hasSub ? i : null)}
            onClick={() => (hasSub ? setOpen(i) : run(item))}
          >
            {item.checked !== undefined && <span className="sb-menu-check">{item.checked && <CheckIcon size={12} />}</span>}
            <span className="sb-menu-label">{item.label}</span>
            {item.shortcut && <span className="sb-menu-shortcut">{item.shortcut}</span>}
            {hasSub && <CaretRightIcon size={10} className="sb-menu-caret" />}
            {hasSub && open === i && !item.disabled && (
              <SidebarMenu items={item.items!} x={0} y={0} onClose={onClose} sub />
            )}
          </div>
        );
      })}
    </div>
  );
}

function flatten(items: MenuItem[]): MenuItem[] {
  return items.flatMap((i) => (i.items ? flatten(i.items) : i.sep || i.swatches ? [] : [i]));
}
