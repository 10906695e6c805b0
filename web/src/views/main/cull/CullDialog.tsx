// The AI cull dialog: the model pack, strictness and defects, a preview of
// what the edited settings would give, and the start of a run.
import { useEffect, useRef, useState } from "react";
import type { CullClient, CullPackState, CullResults, CullSettings } from "../../../api/cull";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { ProgressBar } from "../common/FootStrip";
import { CRITERIA, LEVELS, cullErrorMessage, cullErrorReason, cullFixKey, downloadText, formatPackBytes, noPackToInstall, previewText, reasonInLog, type CullTargetRef, type DownloadJob } from "./cullModel";

export const PREVIEW_MS = 120;

export interface CullDialogProps {
  target: CullTargetRef;
  client: CullClient;
  job: DownloadJob;
  /** A run is going. */
  running: boolean;
  damaged: boolean;
  runRevision: number;
  onDownload: () => void;
  onCancelDownload: () => void;
  /** The models were removed; the text is the notice to show. */
  onRemoved: (text: string) => void;
  onStart: (settings: CullSettings, recursive: boolean) => void;
  onClose: () => void;
}

export default function CullDialog(p: CullDialogProps) {
  const { target, client, job } = p;
  const t = useTranslate();
  const [status, setStatus] = useState<CullPackState | null>(null);
  const [settings, setSettings] = useState<CullSettings | null>(null);
  const [recursive, setRecursive] = useState(true);
  const [preview, setPreview] = useState<CullResults | null>(null);
  const [error, setError] = useState<{ err: unknown } | null>(null);
  const [removing, setRemoving] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The pack status on opening and after every download or removal.
  const statusGen = useRef(0);
  useEffect(() => {
    const gen = ++statusGen.current;
    client.cull_pack_status().then(
      (s) => {
        if (alive.current && gen === statusGen.current) setStatus(s);
      },
      (e: unknown) => {
        if (alive.current && gen === statusGen.current) setError({ err: e });
      },
    );
  }, [client, job.rev]);

  useEffect(() => {
    client.cull_get_settings({ folderId: target.folderId }).then(
      (s) => {
        if (alive.current) setSettings(s);
      },
      (e: unknown) => {
        if (alive.current) setError({ err: e });
      },
    );
  }, [client, target.folderId]);

  // What the edited settings would give, a moment after the last change.
  const previewGen = useRef(0);
  useEffect(() => {
    if (!settings) return;
    const gen = ++previewGen.current;
    const timer = setTimeout(() => {
      client.results({ folderId: target.folderId, subDir: target.subDir, recursive }, settings).then(
        (r) => {
          if (alive.current && gen === previewGen.current) setPreview(r);
        },
        () => {
          if (alive.current && gen === previewGen.current) setPreview(null);
        },
      );
    }, PREVIEW_MS);
    return () => clearTimeout(timer);
  }, [client, settings, recursive, p.runRevision, target.folderId, target.subDir]);

  const ready = status !== null && status.ready && !p.damaged;
  const showPack = job.running || (status !== null && status.supported && (!status.ready || p.damaged));
  const canStart = ready && !p.running && !job.running && settings !== null;

  const remove = () => {
    setRemoving(true);
    client.cull_pack_remove().then(
      (freed) => {
        if (alive.current) setRemoving(false);
        p.onRemoved(t("ai.pack.removed", { size: formatPackBytes(freed) }));
      },
      (e: unknown) => {
        if (!alive.current) return;
        setRemoving(false);
        setError({ err: e });
      },
    );
  };

  const failure = error ? error.err : job.error?.err;
  // Said in plain words, without a reason or a remedy that would not help.
  const noPack = noPackToInstall(failure);
  const fixKey = noPack ? null : cullFixKey(failure);
  const errorLine = noPack
    ? t("ai.pack.noneHere")
    : error
      ? t("ai.error", { err: cullErrorMessage(error.err, t) })
      : job.error
        ? t("ai.pack.failed", { err: cullErrorMessage(job.error.err, t) })
        : null;

  const packArea = () => {
    if (job.running) {
      const total = job.progress ? job.progress.total : null;
      return (
        <div className="cull-pack" data-testid="cull-pack">
          <p className="sb-dialog-text">{downloadText(job.progress?.done ?? 0, total, status?.downloadBytes ?? 0, t)}</p>
          <ProgressBar fraction={total ? (job.progress?.done ?? 0) / total : null} />
          <button type="button" onClick={p.onCancelDownload}>
            {t("common.cancel")}
          </button>
        </div>
      );
    }
    if (p.damaged && status?.ready) {
      return (
        <div className="cull-pack" data-testid="cull-pack">
          <p className="sb-dialog-text">{t("ai.pack.damaged")}</p>
          <button type="button" className="primary" onClick={p.onDownload}>
            {t("ai.pack.redownload")}
          </button>
        </div>
      );
    }
    return (
      <div className="cull-pack" data-testid="cull-pack">
        <p className="sb-dialog-text">{t("ai.pack.need", { size: formatPackBytes(status?.downloadBytes ?? 0) })}</p>
        <button type="button" className="primary" onClick={p.onDownload}>
          {t("ai.pack.download")}
        </button>
      </div>
    );
  };

  const set = (patch: Partial<CullSettings>) => setSettings((s) => (s ? { ...s, ...patch } : s));

  return (
    <DialogFrame title={t("ai.title", { name: target.name })} width={520} onClose={p.onClose} className="cull-dialog">
      {status && !status.supported && <p className="sb-dialog-text cull-unsupported">{t("ai.pack.unsupported")}</p>}
      {showPack && (job.running || !noPack) && packArea()}
      {settings && (
        <div className="cull-settings">
          <div className="cull-head">{t("ai.level")}</div>
          <div className="cull-levels" role="radiogroup" aria-label={t("ai.level")}>
            {LEVELS.map(([value, label, hint]) => (
              <label key={value} className={"cull-level" + (settings.sensitivity === value ? " on" : "")} data-level={value}>
                <input
                  type="radio"
                  name="cull-level"
                  checked={settings.sensitivity === value}
                  onChange={() => set({ sensitivity: value })}
                />
                <span className="cull-level-name">{t(label)}</span>
                <span className="cull-hint">{t(hint)}</span>
              </label>
            ))}
          </div>
          <div className="cull-head">{t("ai.criteria")}</div>
          <div className="cull-criteria">
            {CRITERIA.map(([field, label]) => (
              <label key={field} className="cull-switch" data-field={field}>
                <input type="checkbox" checked={settings[field] === true} onChange={(e) => set({ [field]: e.target.checked })} />
                <span>{t(label)}</span>
              </label>
            ))}
          </div>
          <label className="cull-switch cull-subfolders">
            <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} />
            <span>{t("ai.subfolders")}</span>
          </label>
          {target.subDir !== "" && <p className="sb-dialog-text cull-note">{t("ai.criteriaShared")}</p>}
        </div>
      )}
      {preview && (
        <p className="sb-dialog-text cull-preview" data-testid="cull-preview">
          {previewText(preview, t)}
        </p>
      )}
      {errorLine && (
        <p className="sb-dialog-text cull-error" role="alert">
          {errorLine}
        </p>
      )}
      {errorLine && !noPack && reasonInLog(failure) && (
        <p className="sb-dialog-text cull-error-hint">{t("errs.reasonInLog")}</p>
      )}
      {errorLine && fixKey && (
        <div className="sb-dialog-text cull-error-hint" data-testid="cull-error-reason">
          <p>{t("errs.why", { reason: cullErrorReason(failure) ?? "" })}</p>
          <p>{t(fixKey)}</p>
        </div>
      )}
      {p.running && <p className="sb-dialog-text cull-error">{t("ai.busy")}</p>}
      <DialogButtons className="cull-footer">
        {ready && status && (
          <span className="cull-installed">
            {t("ai.pack.ready", { size: formatPackBytes(status.installedBytes) })}{" "}
            <button type="button" className="link" disabled={p.running || job.running || removing} onClick={remove}>
              {t("ai.pack.remove")}
            </button>
          </span>
        )}
        <button type="button" onClick={p.onClose}>
          {t("ai.close")}
        </button>
        <button type="button" className="primary" disabled={!canStart} onClick={() => settings && p.onStart(settings, recursive)}>
          {t("ai.start")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
