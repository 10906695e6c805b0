// The window when the start could not open its library (a damaged or emptied
// file, one of a newer version): what happened, and the way on, another
// library of the list or a new one, in place of a library view whose every
// command fails. The first library opened finishes the start; the page then
// loads afresh on it.
import { useEffect, useState } from "react";
import type * as plainCalls from "../../api/generated/plain";
import * as plain from "../../api/generated/plain";
import type { LibraryListEntry, LibraryNotOpenedInfo } from "../../api/generated/commands";
import { useTranslate } from "../../i18n";
import { errorText } from "./model/toasts";
import "./common/dialogs.css";

export type NotOpenedCalls = Pick<typeof plainCalls, "library_not_opened" | "list_libraries" | "create_library" | "switch_library">;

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

export function LibraryNotOpened({ info, calls = plain, reload = () => location.reload() }: { info: LibraryNotOpenedInfo; calls?: NotOpenedCalls; reload?: () => void }) {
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
      setError(t("app.notOpenedFailed", { err: errorText(e) }));
    });
  };
  const make = () => {
    const wanted = name.trim();
    if (wanted === "") return;
    run(() => calls.create_library({ name: wanted }).then((made) => calls.switch_library({ path: made.path })));
  };

  return (
    <div className="app main-window not-opened" data-testid="library-not-opened" role="alert">
      <div className="dlg not-opened-box">
        <h2>{t("app.notOpenedTitle")}</h2>
        <p>{t("app.notOpenedBody", { name: info.name, path: info.path, error: info.error })}</p>
        <p>{t("app.notOpenedWhat")}</p>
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
