// The toolbar's plugin controls: a button per usable pinned plugin, and the
// "Plugin (P)" button with its popover of installed plugins.
import { useEffect, useRef, useState } from "react";
import { FolderOpenIcon } from "@phosphor-icons/react/FolderOpen";
import { PlusIcon } from "@phosphor-icons/react/Plus";
import { PushPinIcon } from "@phosphor-icons/react/PushPin";
import { PuzzlePieceIcon } from "@phosphor-icons/react/PuzzlePiece";
import type { PluginInfo } from "../../../api/plugins";
import { useTranslate } from "../../../i18n";
import { usePressOutside } from "../common/usePressOutside";
import ContextMenu, { SEPARATOR, type MenuItem } from "../common/ContextMenu";
import type { CommandId } from "../model/commands";
import type { PluginController } from "../model/pluginController";
import { isUsable, letterTile, rowDimmed, rowNotes } from "../model/pluginModel";
import { usePluginState } from "../model/usePlugins";
import "./pluginPopover.css";

export function LetterTile({ name }: { name: string }) {
  return <span className="plg-tile">{letterTile(name)}</span>;
}

/** A button per usable pinned plugin, each running it. */
export function PinnedPlugins({ controller }: { controller: PluginController }) {
  const { plugins } = usePluginState(controller);
  return (
    <>
      {plugins
        .filter((p) => p.pinned && isUsable(p))
        .map((p) => (
          <button
            key={p.manifest.id}
            type="button"
            className="ic-btn plg-pinned"
            title={p.manifest.name}
            aria-label={p.manifest.name}
            data-plugin={p.manifest.id}
            onClick={() => void controller.run(p)}
          >
            <LetterTile name={p.manifest.name} />
          </button>
        ))}
    </>
  );
}

function rowMenu(c: PluginController, p: PluginInfo, t: (key: string) => string): MenuItem[] {
  return [
    { type: "own", label: t(p.pinned ? "plugin.unpin" : "plugin.pin"), onClick: () => void c.togglePin(p) },
    { type: "own", label: t("plugin.permissions"), onClick: () => c.openPermissions(p) },
    { type: "own", label: t(p.enabled ? "plugin.disable" : "plugin.enable"), onClick: () => void c.toggleEnabled(p) },
    SEPARATOR,
    { type: "own", label: t("plugin.uninstall"), onClick: () => c.askUninstall(p) },
  ];
}

export function PluginButton({ controller }: { controller: PluginController }) {
  const t = useTranslate();
  const { plugins, popoverOpen } = usePluginState(controller);
  const btn = useRef<HTMLButtonElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const [menu, setMenu] = useState<{ plugin: PluginInfo; x: number; y: number } | null>(null);
  const menuOpen = useRef(false);
  useEffect(() => {
    menuOpen.current = menu !== null;
  }, [menu]);
  const close = () => {
    setMenu(null);
    controller.setPopover(false);
  };

  usePressOutside(popoverOpen, [box, btn], close);
  useEffect(() => {
    if (!popoverOpen) return;
    const key = (e: KeyboardEvent) => {
      // With a row's menu open, Escape is the menu's alone.
      if (e.key !== "Escape" || menuOpen.current) return;
      // Closing the popover is all this Escape does: the window's keys skip a handled key.
      e.preventDefault();
      e.stopPropagation();
      setMenu(null);
      controller.setPopover(false);
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [popoverOpen, controller]);

  const act = (fn: () => void) => {
    close();
    fn();
  };

  return (
    <span className="tb-anchor">
      <button
        ref={btn}
        type="button"
        className={`ic-btn tb-plugin${popoverOpen ? " active" : ""}`}
        title={t("toolbar.plugin")}
        aria-label={t("toolbar.plugin")}
        onClick={() => {
          setMenu(null);
          controller.togglePopover();
        }}
      >
        <PuzzlePieceIcon size={16} />
      </button>
      {popoverOpen ? (
        <div ref={box} className="popover tb-popover no-drag plg-pop" role="dialog" data-toggled-by={"plugin.toggle" satisfies CommandId}>
          <button
            type="button"
            className="menu-item plg-site"
            title={t("pinterest.tip")}
            onClick={() => act(() => void controller.openPictureSite())}
          >
            <span className="plg-tile plg-tile-site">P</span>
            <span className="plg-row-text">
              <span className="plg-row-name">{t("pinterest.title")}</span>
            </span>
            <span className="plg-row-version">{t("pinterest.builtin")}</span>
          </button>
          {plugins.length > 0 ? <hr className="plg-sep" /> : <div className="plg-none">{t("plugin.none")}</div>}
          {plugins.map((p) => {
            const notes = rowNotes(p, t);
            return (
              <button
                key={p.manifest.id}
                type="button"
                className={`menu-item plg-row${rowDimmed(p) ? " dim" : ""}`}
                data-plugin={p.manifest.id}
                onClick={() => act(() => void controller.run(p))}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ plugin: p, x: e.clientX, y: e.clientY });
                }}
              >
                <LetterTile name={p.manifest.name} />
                <span className="plg-row-text">
                  <span className="plg-row-name">{p.manifest.name}</span>
                  {notes.map((n, i) => (
                    <span key={i} className="plg-row-note">
                      {n}
                    </span>
                  ))}
                </span>
                {p.pinned ? <PushPinIcon size={11} className="plg-row-pin" aria-label={t("plugin.pin")} /> : null}
                <span className="plg-row-version">{p.manifest.version}</span>
              </button>
            );
          })}
          <hr className="plg-sep" />
          <button type="button" className="menu-item plg-install" onClick={() => act(() => void controller.install())}>
            <PlusIcon size={13} />
            {t("plugin.install")}
          </button>
          <button type="button" className="menu-item plg-folder" onClick={() => act(() => void controller.revealFolder())}>
            <FolderOpenIcon size={13} />
            {t("plugin.showFolder")}
          </button>
          {menu ? (
            <ContextMenu items={rowMenu(controller, menu.plugin, t)} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />
          ) : null}
        </div>
      ) : null}
    </span>
  );
}
