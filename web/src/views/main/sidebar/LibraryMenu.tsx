// The popover under the library button: the libraries, switching, creating
// and deleting them.
import { useEffect, useRef, useState } from "react";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { TrashIcon } from "@phosphor-icons/react/Trash";
import * as plain from "../../../api/generated/plain";
import type { EmptyCacheReport, LibraryListEntry } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import { formatSize } from "../model/format";
import { formatCount } from "../model/location";
import { foldText } from "../model/fold";

export interface LibraryMenuProps {
  onClose: () => void;
  /** The sidebar asks for confirmation and hands the deletion to the main window. */
  onAskDelete: (lib: LibraryListEntry) => void;
  /** Offered only when handed in. */
  onOpenPreferences?: () => void;
  onOpenMerge?: () => void;
  onOpenSwitch?: () => void;
  /** Empties both image caches. */
  emptyCache?: () => Promise<EmptyCacheReport>;
  toast: (text: string) => void;
  /** After the cache is emptied; the page reloads by default, so every image is asked for again. */
  reload?: () => void;
}

/** Rejection text as shown: a leading "Error: " removed. */
export function errorText(err: unknown): string {
  const s = err instanceof Error ? err.message : typeof err === "string" ? err : String(err);
  return s.replace(/^Error: /, "");
}

export function filterLibraries(libs: readonly LibraryListEntry[], query: string): LibraryListEntry[] {
  const q = foldText(query.trim());
  return q ? libs.filter((l) => foldText(l.name).includes(q)) : libs.slice();
}

export function LibraryMenu({
  onClose,
  onAskDelete,
  onOpenPreferences,
  onOpenMerge,
  onOpenSwitch,
  emptyCache,
  toast,
  reload = () => location.reload(),
}: LibraryMenuProps) {
  const t = useTranslate();
  const ref = useRef<HTMLDivElement>(null);
  const [libs, setLibs] = useState<LibraryListEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [createError, setCreateError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [emptying, setEmptying] = useState(false);

  useEffect(() => {
    let gone = false;
    plain.list_libraries()
      .then((l) => {
        if (!gone) setLibs(l);
      })
      .catch((e: unknown) => {
        if (!gone) setError(t("libmenu.listErr", { err: errorText(e) }));
      });
    return () => {
      gone = true;
    };
  }, [t]);

  useEffect(() => {
    // The library button shares the wrapper: its own click toggles the menu.
    const down = (e: MouseEvent) => {
      const box = ref.current?.parentElement ?? ref.current;
      if (!(e.target instanceof Node) || !box?.contains(e.target)) onClose();
    };
    window.addEventListener("mousedown", down, true);
    return () => window.removeEventListener("mousedown", down, true);
  }, [onClose]);

  const pick = (lib: LibraryListEntry) => {
    onClose();
    if (lib.current) return;
    plain.switch_library({ path: lib.path }).catch((e: unknown) => toast(t("libmenu.switchErr", { err: errorText(e) })));
  };

  const askDelete = (lib: LibraryListEntry) => {
    if (lib.current) return;
    onClose();
    onAskDelete(lib);
  };

  const create = async () => {
    const n = name.trim();
    if (!n || busy) return;
    setBusy(true);
    setCreateError(null);
    try {
      const entry = await plain.create_library({ name: n });
      onClose();
      await plain.switch_library({ path: entry.path }).catch((e: unknown) => toast(t("libmenu.switchErr", { err: errorText(e) })));
    } catch (e) {
      const text = t("libmenu.createErr", { name: n, err: errorText(e) });
      setCreateError(text);
      toast(text);
    } finally {
      setBusy(false);
    }
  };

  // The notice waits in the session over the reload; the sidebar shows it once.
  const empty = () => {
    if (emptying || !emptyCache) return;
    setEmptying(true);
    emptyCache().then(
      (r) => {
        writeText(StorageKeys.cacheEmptied, t("libmenu.cacheEmptied", { size: formatSize(r.freedBytes), n: formatCount(r.files) }), "session");
        reload();
      },
      (e: unknown) => {
        setEmptying(false);
        toast(t("libmenu.cacheErr", { err: errorText(e) }));
      },
    );
  };

  const shown = filterLibraries(libs, query);

  return (
    <div
      ref={ref}
      className="sb-libmenu"
      role="menu"
      onKeyDown={(e) => {
        // Keys typed here belong to the menu, not to the main window.
        e.stopPropagation();
        if (e.key === "Escape") onClose();
      }}
    >
      <input
        className="sb-libmenu-search"
        autoFocus
        value={query}
        placeholder={t("ctx.search")}
        onChange={(e) => setQuery(e.target.value)}
      />
      {error && <div className="sb-libmenu-error">{error}</div>}
      <div className="sb-libmenu-list">
        {libs.length > 0 && shown.length === 0 && <div className="sb-libmenu-empty">{t("libmenu.noResult")}</div>}
        {shown.map((lib) => (
          <div
            key={lib.path}
            className={"sb-libmenu-row" + (lib.current ? " current" : "")}
            role="menuitem"
            title={lib.path}
            data-lib={lib.path}
            onClick={() => pick(lib)}
            onContextMenu={(e) => {
              e.preventDefault();
              askDelete(lib);
            }}
          >
            <span className="sb-libmenu-check">{lib.current && <CheckIcon size={12} />}</span>
            <span className="sb-libmenu-name">{lib.name}</span>
            {!lib.current && (
              <button
                type="button"
                className="sb-libmenu-del"
                title={t("libmenu.delete")}
                aria-label={t("libmenu.delete")}
                onClick={(e) => {
                  e.stopPropagation();
                  askDelete(lib);
                }}
              >
                <TrashIcon size={12} />
              </button>
            )}
          </div>
        ))}
      </div>
      <div className="sb-menu-sep" role="separator" />
      {creating ? (
        <div className="sb-libmenu-create">
          <input
            className="sb-libmenu-name-field"
            autoFocus
            value={name}
            disabled={busy}
            placeholder={t("libmenu.name")}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              } else if (e.key === "Escape") {
                e.stopPropagation();
                setCreating(false);
                setName("");
                setCreateError(null);
              }
            }}
          />
          {createError && <div className="sb-libmenu-error">{createError}</div>}
        </div>
      ) : (
        <div className="sb-menu-item" role="menuitem" data-action="create" onClick={() => setCreating(true)}>
          {t("libmenu.create")}
        </div>
      )}
      {onOpenSwitch && (
        <div
          className="sb-menu-item"
          role="menuitem"
          data-action="switch"
          onClick={() => {
            onClose();
            onOpenSwitch();
          }}
        >
          {t("libmenu.switch")}
        </div>
      )}
      {emptyCache && (
        <div
          className={"sb-menu-item" + (emptying ? " disabled" : "")}
          role="menuitem"
          aria-disabled={emptying}
          data-action="emptyCache"
          title={t("libmenu.emptyCacheHint")}
          onClick={empty}
        >
          {emptying ? t("libmenu.emptying") : t("libmenu.emptyCache")}
        </div>
      )}
      {onOpenMerge && (
        <div
          className="sb-menu-item"
          role="menuitem"
          data-action="merge"
          onClick={() => {
            onClose();
            onOpenMerge();
          }}
        >
          {t("libmenu.merge")}
        </div>
      )}
      {onOpenPreferences && (
        <div
          className="sb-menu-item"
          role="menuitem"
          data-action="prefs"
          onClick={() => {
            onClose();
            onOpenPreferences();
          }}
        >
          {t("libmenu.prefs")}
        </div>
      )}
    </div>
  );
}
