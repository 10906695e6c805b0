// Exports a photo's colour settings as a preset of the editor they came from.
import { useState } from "react";
import { getLibraryKey } from "../../../api/client";
import { pickFolder } from "../../../api/dialogs";
import type { ItemRow } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { useTranslate } from "../../../i18n";
import { errorText } from "../model/toasts";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { stemOf } from "../model/exportRules";
import {
  DROPPED_OPTS,
  KEPT_OPTS,
  defaultOpts,
  developErrorText,
  exportLabelKey,
  offeredOpts,
  sentOpts,
  type DevelopSettings,
  type ExportOpts,
  type OptKey,
} from "../model/developRules";
import "../common/dialogs.css";

export interface Props {
  item: Pick<ItemRow, "id" | "name" | "title">;
  settings: Pick<DevelopSettings, "source">;
  onClose: () => void;
}

export default function DevelopExportDialog({ item, settings, onClose }: Props) {
  const t = useTranslate();
  // The library this dialog belongs to: after a switch the back end refuses.
  const [lib] = useState(getLibraryKey);
  const [name, setName] = useState(() => (item.title && item.title.trim() !== "" ? item.title : stemOf(item.name)));
  const [opts, setOpts] = useState<ExportOpts>(defaultOpts);
  const [dest, setDest] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const source = settings.source;

  const choose = () => {
    pickFolder().then(
      (p) => {
        if (p !== null) setDest(p);
      },
      () => {},
    );
  };

  const run = () => {
    if (dest === null || busy) return;
    setError(null);
    setBusy(true);
    keyed.export_develop_settings({ id: item.id, name: name.trim(), opts: sentOpts(source, opts), dest }, lib).then(
      (path) => {
        setBusy(false);
        setSaved(path);
      },
      (e: unknown) => {
        setBusy(false);
        setError(developErrorText(errorText(e), t));
      },
    );
  };

  const box = (k: OptKey) => (
    <label key={k} className="dlg-check">
      <input type="checkbox" checked={opts[k]} disabled={busy} onChange={(e) => setOpts((o) => ({ ...o, [k]: e.target.checked }))} />
      {t(`dev.o.${k}`)}
    </label>
  );

  return (
    <DialogFrame title={t(exportLabelKey(source))} width={440} onClose={onClose} busy={busy} className="dlg">
      {saved !== null ? (
        <>
          <p className="sb-dialog-text">{t("dev.done")}</p>
          <p className="sb-dialog-text dlg-path" title={saved}>
            {saved}
          </p>
          {error && <p className="dlg-error">{error}</p>}
          <DialogButtons>
            <button
              type="button"
              onClick={() => {
                setError(null);
                plain.reveal_develop_export({ path: saved }).catch((e: unknown) => setError(errorText(e)));
              }}
            >
              {t("dev.reveal")}
            </button>
            <button type="button" className="primary" onClick={onClose}>
              {t("common.ok")}
            </button>
          </DialogButtons>
        </>
      ) : (
        <>
          <p className="dlg-muted">
            {t("dev.source")}: {t(`dev.src.${source}`)}
          </p>
          <label className="dlg-field">
            <span>{t("dev.name")}</span>
            <input
              autoFocus
              spellCheck={false}
              className="dlg-name"
              value={name}
              disabled={busy}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <div className="dlg-label">{t("dev.groups")}</div>
          <div className="dlg-columns">
            <div>
              <div className="dlg-muted">{t("dev.kept")}</div>
              {offeredOpts(source, KEPT_OPTS).map(box)}
            </div>
            <div>
              <div className="dlg-muted">{t("dev.dropped")}</div>
              {offeredOpts(source, DROPPED_OPTS).map(box)}
            </div>
          </div>
          <p className="dlg-muted">{t("dev.noCross")}</p>
          <div className="dlg-dest">
            <span className="dlg-path" title={dest ?? undefined}>
              {dest ?? t("ex.noDest")}
            </span>
            <button type="button" disabled={busy} onClick={choose}>
              {t("ex.choose")}
            </button>
          </div>
          {error && <p className="dlg-error">{error}</p>}
          <DialogButtons>
            <button type="button" disabled={busy} onClick={onClose}>
              {t("common.cancel")}
            </button>
            <button type="button" className="primary" disabled={busy || dest === null} onClick={run}>
              {t(busy ? "dev.exporting" : "dev.export")}
            </button>
          </DialogButtons>
        </>
      )}
    </DialogFrame>
  );
}
