// The library dialogs behind the library menu and the "Add to Other Library"
// entries: switching to a library file, and copying into another library.
import { useCallback, useEffect, useState } from "react";
import { CheckIcon } from "@phosphor-icons/react/Check";
import { DatabaseIcon } from "@phosphor-icons/react/Database";
import * as plain from "../../../api/generated/plain";
import { pickQuarnLibrary } from "../../../api/dialogs";
import type { LibraryFileEntry, LibraryListEntry, OtherLibraryReport, OtherLibraryScope } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { formatSize, formatDateTime } from "../model/format";
import { formatCount } from "../model/location";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { errorText } from "./LibraryMenu";

type T = (key: string, params?: Record<string, string | number>) => string;

/** The size and, when known, the modification time of a library file. */
export function libraryFileFacts(f: Pick<LibraryFileEntry, "sizeBytes" | "modifiedMs">): string {
  const size = formatSize(f.sizeBytes);
  return f.modifiedMs > 0 ? `${size} · ${formatDateTime(f.modifiedMs)}` : size;
}

export interface SwitchLibraryDialogProps {
  onClose: () => void;
}

export function SwitchLibraryDialog({ onClose }: SwitchLibraryDialogProps) {
  const t = useTranslate();
  const [files, setFiles] = useState<LibraryFileEntry[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    plain.library_files().then(
      (list) => {
        if (gone) return;
        setFiles(list);
        setSelected((list.find((f) => f.current) ?? list[0])?.path ?? null);
      },
      (e: unknown) => {
        if (!gone) setListError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const open = async (path: string) => {
    setBusy(true);
    setError(null);
    try {
      const entry = await plain.open_library_file({ path });
      if (!entry.current) await plain.switch_library({ path: entry.path });
      onClose();
    } catch (e) {
      setError(t("swl.openErr", { err: errorText(e) }));
      setBusy(false);
    }
  };

  const fromDisk = async () => {
    const path = await pickQuarnLibrary().catch(() => null);
    if (path) await open(path);
  };

  const chosen = files?.find((f) => f.path === selected);
  return (
    <DialogFrame title={t("swl.title")} width={460} onClose={onClose} busy={busy} className="sb-switchlib">
      <div className="sb-move-list sb-switchlib-list" role="listbox">
        {!files && !listError && <div className="sb-libmenu-empty">…</div>}
        {listError && <div className="sb-libmenu-error">{listError}</div>}
        {files?.map((f) => (
          <div
            key={f.path}
            role="option"
            aria-selected={f.path === selected}
            className={"sb-switchlib-row" + (f.path === selected ? " on" : "")}
            data-path={f.path}
            title={f.path}
            onClick={() => !busy && setSelected(f.path)}
            onDoubleClick={() => {
              if (busy) return;
              setSelected(f.path);
              void open(f.path);
            }}
          >
            <DatabaseIcon size={16} className="sb-icon" />
            <span className="sb-switchlib-name">
              {f.name}
              {!f.registered && <span className="sb-switchlib-badge">{t("swl.notListed")}</span>}
            </span>
            <span className="sb-switchlib-facts">{libraryFileFacts(f)}</span>
            <span className="sb-libmenu-check">{f.current && <CheckIcon size={12} />}</span>
          </div>
        ))}
      </div>
      {error && (
        <p className="sb-dialog-text sb-libmenu-error" role="alert">
          {error}
        </p>
      )}
      <DialogButtons>
        <button type="button" className="sb-switchlib-disk" disabled={busy} onClick={() => void fromDisk()}>
          {t("swl.fromDisk")}
        </button>
        <span className="sb-dialog-gap" />
        <button type="button" disabled={busy} onClick={onClose}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="primary"
          disabled={busy || !chosen || chosen.current}
          onClick={() => chosen && void open(chosen.path)}
        >
          {t("swl.open")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}

/** The libraries other than the open one, read again on focus and with every new `resetKey` (a library switch). */
export function useOtherLibraries(resetKey: number): readonly LibraryListEntry[] {
  const [libs, setLibs] = useState<readonly LibraryListEntry[]>([]);
  const read = useCallback(() => {
    plain.list_libraries().then(
      (all) => setLibs(all.filter((l) => !l.current)),
      () => {},
    );
  }, []);
  useEffect(() => {
    read();
    window.addEventListener("focus", read);
    return () => window.removeEventListener("focus", read);
  }, [read, resetKey]);
  return libs;
}

export interface OtherLibraryRequest {
  lib: LibraryListEntry;
  scope: OtherLibraryScope;
  /** The folder's or group's name; for items, the count. */
  name: string;
}

const ASK: Record<OtherLibraryScope["kind"], [string, string]> = {
  items: ["ol.askItems", "ol.noteItems"],
  vFolder: ["ol.askFolder", "ol.noteFolder"],
  tagGroups: ["ol.askTags", "ol.noteTags"],
};

/** The summary of a finished copy, with the skipped count when some entries failed. */
export function otherLibrarySummary(req: OtherLibraryRequest, r: OtherLibraryReport, t: T): string {
  const lib = req.lib.name;
  let text: string;
  if (req.scope.kind === "items") text = t("ol.doneItems", { n: formatCount(r.itemsAdded + r.itemsMerged), lib });
  else if (req.scope.kind === "vFolder")
    text = t("ol.doneFolder", { name: req.name, lib, n: formatCount(r.itemsAdded + r.itemsMerged), f: formatCount(r.vfolders) });
  else text = t("ol.doneTags", { name: req.name, lib, n: formatCount(r.tags) });
  return r.errors.length > 0 ? `${text} ${t("ol.skipped", { n: formatCount(r.errors.length) })}` : text;
}

export const SHOWN_COPY_ERRORS = 20;

export interface OtherLibraryDialogProps {
  req: OtherLibraryRequest;
  onClose: () => void;
  /** The summary or the failure, for the notification centre. */
  notice: (text: string) => void;
}

type Outcome = { kind: "done"; text: string; errors: string[] } | { kind: "failed"; text: string };

export function OtherLibraryDialog({ req, onClose, notice }: OtherLibraryDialogProps) {
  const t = useTranslate();
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const lib = req.lib.name;
  const [ask, note] = ASK[req.scope.kind];

  const add = async () => {
    setBusy(true);
    try {
      const r = await plain.add_to_other_library({ target: req.lib.path, scope: req.scope });
      const text = otherLibrarySummary(req, r, t);
      setOutcome({ kind: "done", text, errors: r.errors.slice(0, SHOWN_COPY_ERRORS) });
      notice(text);
    } catch (e) {
      const text = t("ol.failed", { lib, err: errorText(e) });
      setOutcome({ kind: "failed", text });
      notice(text);
    } finally {
      setBusy(false);
    }
  };

  const openOther = () => {
    onClose();
    plain.switch_library({ path: req.lib.path }).catch((e: unknown) => notice(t("libmenu.switchErr", { err: errorText(e) })));
  };

  return (
    <DialogFrame title={t("ol.title", { lib })} width={440} onClose={onClose} busy={busy} className="sb-otherlib">
      {outcome ? (
        <>
          <p className="sb-dialog-text" role={outcome.kind === "failed" ? "alert" : "status"}>
            {outcome.text}
          </p>
          {outcome.kind === "done" && outcome.errors.length > 0 && (
            <ul className="sb-otherlib-errors">
              {outcome.errors.map((e, i) => (
                <li key={i}>{e}</li>
              ))}
            </ul>
          )}
          <DialogButtons>
            {outcome.kind === "done" && (
              <button type="button" onClick={openOther}>
                {t("ol.openLib", { lib })}
              </button>
            )}
            <button type="button" className="primary" autoFocus onClick={onClose}>
              {t("plugin.close")}
            </button>
          </DialogButtons>
        </>
      ) : (
        <>
          <p className="sb-dialog-text">{t(ask, { name: req.name, lib })}</p>
          <p className="sb-dialog-text sb-otherlib-note">{t(note)}</p>
          <DialogButtons>
            <button type="button" disabled={busy} onClick={onClose}>
              {t("common.cancel")}
            </button>
            <button type="button" className="primary" disabled={busy} autoFocus onClick={() => void add()}>
              {busy ? t("ol.adding") : t("ol.add")}
            </button>
          </DialogButtons>
        </>
      )}
    </DialogFrame>
  );
}
