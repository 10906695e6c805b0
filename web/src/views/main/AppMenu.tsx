// The application menu in the window. Linux has no global menu bar to carry
// the native items (card ingest, lock now, zoom, editing, guides), so a
// button at the top of the sidebar offers them, each ending where the native
// item would: in the event the shell would deliver, or in the same command.
import { useEffect, useRef, useState } from "react";
import { ListIcon } from "@phosphor-icons/react/List";
import { lockClient } from "../../api/appLock";
import { emitToPage } from "../../shell/bridge";
import { useTranslate } from "../../i18n";
import ContextMenu, { SEPARATOR, type MenuItem } from "./common/ContextMenu";
import { runAppKey, type AppHost } from "./model/commands";
import { appKeyFor, isTextField } from "./model/shortcuts";

type T = (key: string, params?: Record<string, string | number>) => string;

export interface AppMenuActions {
  /** An event the native item sends, to this page's listeners. */
  emit: (event: string, payload?: unknown) => void;
  lockNow: () => void;
  openPreferences: () => void;
}

/** The entries, in the order of the native menu's items, with Preferences after Lock Now. */
export function appMenuItems(t: T, a: AppMenuActions): MenuItem[] {
  return [
    { type: "own", label: t("appmenu.ingest"), onClick: () => a.emit("ingest-open") },
    SEPARATOR,
    { type: "command", command: { row: "lockNow", app: { lockNow: a.lockNow } } },
    { type: "own", label: t("libmenu.prefs"), onClick: a.openPreferences },
    SEPARATOR,
    { type: "own", label: t("appmenu.zoomIn"), onClick: () => a.emit("menu-zoom", 1) },
    { type: "own", label: t("appmenu.undo"), onClick: () => a.emit("menu-undo") },
    { type: "own", label: t("appmenu.redo"), onClick: () => a.emit("menu-redo") },
    { type: "own", label: t("appmenu.selectAll"), onClick: () => a.emit("menu-select-all") },
    SEPARATOR,
    { type: "own", label: t("appmenu.guides"), onClick: () => a.emit("menu-guides") },
  ];
}

const lockNow = () => void lockClient.app_lock_now().catch(() => {});

export default function AppMenu({ onOpenPreferences }: { onOpenPreferences: () => void }) {
  const t = useTranslate();
  const button = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const actions: AppMenuActions = {
    emit: emitToPage,
    lockNow,
    openPreferences: onOpenPreferences,
  };

  // The keys are the native menu's accelerators: they work wherever the window has the focus.
  useEffect(() => {
    const host: AppHost = { lockNow };
    const key = (e: KeyboardEvent) => {
      const id = appKeyFor(e, isTextField(document.activeElement));
      if (!id) return;
      e.preventDefault();
      runAppKey(host, id);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  return (
    <>
      <button
        ref={button}
        type="button"
        className="sb-tool app-menu-button"
        title={t("appmenu.title")}
        aria-label={t("appmenu.title")}
        aria-haspopup="menu"
        onClick={() => {
          const r = button.current?.getBoundingClientRect();
          setAt(at ? null : { x: r ? r.left : 0, y: r ? r.bottom + 2 : 0 });
        }}
      >
        <ListIcon size={15} />
      </button>
      {at && <ContextMenu items={appMenuItems(t, actions)} x={at.x} y={at.y} onClose={() => setAt(null)} />}
    </>
  );
}
