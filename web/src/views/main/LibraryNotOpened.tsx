// The window when its library cannot be used: the start could not open it (a
// damaged or emptied file, one of a newer version), or the check after its
// opening found it damaged. What happened, in the window's own words and
// language from the back end's code and facts, and the way on: the newest
// backup, another library of the list or a new one, in place of a library
// view whose every command fails. The first library opened finishes the
// start; the page then loads afresh on it.
import { useEffect, useState } from "react";
import { onLibrarySwitched, subscribe } from "../../api/client";
import type * as plainCalls from "../../api/generated/plain";
import * as plain from "../../api/generated/plain";
import type { LibraryDamaged, LibraryListEntry, LibraryNotOpenedInfo } from "../../api/generated/commands";
import { useTranslate } from "../../i18n";
import { onLibraryDamaged } from "./model/libraryDamage";
import { errorText } from "./model/toasts";
import "./common/dialogs.css";

export type NotOpenedCalls = Pick<typeof plainCalls, "library_not_opened" | "list_libraries" | "create_library" | "switch_library" | "open_library_backup">;

/** The codes the back end gives a library refused for its file. */
export const LIBRARY_EMPTIED = "library-emptied";
export const LIBRARY_DAMAGED = "library-damaged";
const NO_BACKUP = "library-no-backup";

/** What the back end says of the start's library: null once one is open, or while it is asked. */
export function useLibraryNotOpened(calls: Pick<NotOpenedCalls, "library_not_opened"> = plain): LibraryNotOpenedInfo | null {
  const [info, setInfo] = useState<LibraryNotOpenedInfo | null>(null);
  useEffect(() => {
    let live = true;
    calls.library_not_opened().then(
      (i) => live && setInfo(i),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [calls]);
  return info;
}

export interface DamageEvents {
  subscribe: (event: "library-damaged", fn: (p: LibraryDamaged) => void) => Promise<() => void>;
  onLibrarySwitched: (fn: (p: { key: string }) => void) => Promise<() => void>;
}
const damageEvents: DamageEvents = { subscribe, onLibrarySwitched };

/**
 * The open library's damage as the check after its opening found it (a file
 * too large to check before): null while none is known. A check that ended
 * before the page listened is asked for; a switch to another library clears
 * it. Each finding is kept once in the notification centre as well.
 */
export function useOpenLibraryDamage(calls: Pick<typeof plainCalls, "library_damage"> = plain, events: DamageEvents = damageEvents): LibraryDamaged | null {
  const [damage, setDamage] = useState<LibraryDamaged | null>(null);
  useEffect(() => {
    let live = true;
    // The library switched to, once there was a switch: a finding of another is old.
    let openKey: string | null = null;
    const take = (p: LibraryDamaged | null) => {
      if (!live || !p || (openKey !== null && p.key !== openKey)) return;
      onLibraryDamaged(p);
      setDamage(p);
    };
    // Each subscription ends at once when the page goes, or as soon as it is made after that.
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (live ? stops.push(stop) : stop());
    void events.subscribe("library-damaged", take).then((stop) => {
      keep(stop);
      // A check that ended before this page listened.
      if (live) calls.library_damage().then(take, () => {});
    }, () => {});
    void events
      .onLibrarySwitched((p) => {
        openKey = p.key;
        if (live) setDamage(null);
      })
      .then(keep, () => {});
    return () => {
      live = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, [calls, events]);
  return damage;
}

/** The page's facts for a library found damaged once open. */
export function openDamageInfo(d: LibraryDamaged): LibraryNotOpenedInfo {
  return { name: d.name, path: d.path, error: "", code: LIBRARY_DAMAGED, detail: d.detail, backup: d.backup ?? null };
}

export function LibraryNotOpened({
  info,
  opened = false,
  calls = plain,
  reload = () => location.reload(),
}: {
  info: LibraryNotOpenedInfo;
  /** The library is open, and was found damaged after its opening. */
  opened?: boolean;
  calls?: NotOpenedCalls;
  reload?: () => void;
}) {
  const t = useTranslate();
  const [others, setOthers] = useState<LibraryListEntry[] | null>(null);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    calls.list_libraries().then(
      (all) => live && setOthers(all.filter((l) => l.path !== info.path)),
      () => live && setOthers([]),
    );
    return () => {
      live = false;
    };
  }, [calls, info.path]);

  const run = (open: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    open().then(reload, (e: unknown) => {
      setBusy(false);
      const text = errorText(e);
      setError(t("app.notOpenedFailed", { err: text === NO_BACKUP ? t("app.notOpenedNoBackup") : text }));
    });
  };
  const make = () => {
    const wanted = name.trim();
    if (wanted === "") return;
    run(() => calls.create_library({ name: wanted }).then((made) => calls.switch_library({ path: made.path })));
  };

  const facts = { name: info.name, path: info.path };
  const code = info.code ?? null;
  const backup = code === LIBRARY_EMPTIED || code === LIBRARY_DAMAGED ? (info.backup ?? null) : null;
  const copyName = t("app.notOpenedBackupName", { name: info.name });
  return (
    <div className="app main-window not-opened" data-testid="library-not-opened" data-code={code ?? ""} role="alert">
      <div className="dlg not-opened-box">
        <h2>{t(opened ? "app.damagedTitle" : "app.notOpenedTitle")}</h2>
        {code === LIBRARY_EMPTIED && <p>{t("app.notOpenedEmptied", facts)}</p>}
        {code === LIBRARY_DAMAGED && <p>{t("app.notOpenedDamaged", facts)}</p>}
        {code === LIBRARY_DAMAGED && info.detail && <p className="dlg-muted not-opened-detail">{t("app.notOpenedFound", { detail: info.detail })}</p>}
        {code !== LIBRARY_EMPTIED && code !== LIBRARY_DAMAGED && <p>{t("app.notOpenedBody", { ...facts, error: info.error })}</p>}
        {(code === LIBRARY_EMPTIED || code === LIBRARY_DAMAGED) && backup === null && <p>{t("app.notOpenedNoBackup")}</p>}
        {backup !== null && (
          <div className="not-opened-backup">
            <p>
              {t("app.notOpenedBackup", { backup })}
              <br />
              <span className="dlg-muted">{t("app.notOpenedBackupHow", { name: copyName })}</span>
            </p>
            <button type="button" className="primary" data-testid="open-backup" disabled={busy} onClick={() => run(() => calls.open_library_backup({ path: info.path, name: copyName }))}>
              {t("app.notOpenedOpenBackup")}
            </button>
          </div>
        )}
        <p>{t(backup !== null ? "app.notOpenedWhatBackup" : "app.notOpenedWhat")}</p>
        {others !== null && others.length === 0 && <p className="dlg-muted">{t("app.notOpenedNone")}</p>}
        {others !== null && others.length > 0 && (
          <ul className="not-opened-list">
            {others.map((l) => (
              <li key={l.path}>
                <span title={l.path}>{l.name}</span>
                <button type="button" disabled={busy} onClick={() => run(() => calls.switch_library({ path: l.path }))}>
                  {t("app.notOpenedOpen")}
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="not-opened-new">
          <input type="text" aria-label={t("app.notOpenedNewName")} placeholder={t("app.notOpenedNewName")} value={name} disabled={busy} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && make()} />
          <button type="button" disabled={busy || name.trim() === ""} onClick={make}>
            {t("app.notOpenedMake")}
          </button>
        </div>
        {error !== null && <p className="dlg-error" role="status">{error}</p>}
      </div>
    </div>
  );
}
