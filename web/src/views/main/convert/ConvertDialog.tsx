// Makes converted copies of the chosen items in one of four fixed ways; the
// run may go on in the background while the user works.
import { useEffect, useEffectEvent, useRef, useState } from "react";
import { getLibraryKey } from "../../../api/client";
import type { ConvertDest, ConvertDone } from "../../../api/convert";
import { pickFolder } from "../../../api/dialogs";
import { useTranslate } from "../../../i18n";
import type { UiSettings } from "../../../settings/uiSettings";
import type { UiPatch } from "../../../settings/uiStore";
import { formatBytes } from "../model/inspectorRules";
import { formatCount } from "../model/location";
import { errorText } from "../model/toasts";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { pixelsOf, DEFAULT_PIXELS, MAX_PIXELS } from "../model/exportRules";
import { DigitsField } from "../common/DigitsField";
import {
  convertDoneMessage,
  convertPercent,
  convertStartError,
  hasQuality,
  hasSize,
  kindDef,
  revealDirOf,
  type ConvertKind,
} from "./convertRules";
import { convertBackend } from "./convertBackend";
import "../common/dialogs.css";

export interface Props {
  kind: ConvertKind;
  ids: number[];
  others: number;
  onClose: () => void;
  /** Leaves the run going and closes the dialog. */
  onHide: () => void;
  onReveal: (dir: string) => void;
  /** Where the last run's copies went and each kind's size limit, kept for the next. */
  settings: Pick<UiSettings, "convertLast">;
  updateSettings: (patch: UiPatch) => void;
}

type Phase = "loading" | "form" | "running" | "done";
type DestKind = ConvertDest["kind"];

interface Progress {
  done: number;
  total: number;
  current: string;
  fraction: number;
}

const SHOWN_FAILURES = 40;

export default function ConvertDialog({ kind, ids, others, onClose, onHide, onReveal, settings, updateSettings }: Props) {
  const t = useTranslate();
  const def = kindDef(kind);
  // The library this dialog belongs to: after a switch the back end refuses.
  const [lib] = useState(getLibraryKey);
  const [phase, setPhase] = useState<Phase>("loading");
  const [attached, setAttached] = useState(false);
  const [info, setInfo] = useState<{ dir: string; video: boolean } | null>(null);
  const [quality, setQuality] = useState(def.quality);
  const last = settings.convertLast;
  const [maxEdge, setMaxEdge] = useState<number | null>(kind in last.maxEdge ? last.maxEdge[kind] : def.maxEdge);
  const [destKind, setDestKind] = useState<DestKind>(last.dest);
  const [folder, setFolder] = useState<string | null>(last.folder);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress>({ done: 0, total: 0, current: "", fraction: 0 });
  const [stopping, setStopping] = useState(false);
  const [result, setResult] = useState<ConvertDone | null>(null);
  const listening = useRef<Promise<void> | null>(null);
  const [backend] = useState(convertBackend);

  // Events count only in the running phase; subscriptions end with the dialog.
  const progressed = useEffectEvent((p: Progress) => {
    if (phase === "running") setProgress(p);
  });
  const ended = useEffectEvent((r: ConvertDone) => {
    if (phase !== "running") return;
    setResult(r);
    setPhase("done");
  });
  useEffect(() => {
    let gone = false;
    const ends: (() => void)[] = [];
    const keep = (end: () => void) => {
      if (gone) end();
      else ends.push(end);
    };
    listening.current = Promise.all([
      backend.onProgress((p) => progressed(p)).then(keep),
      backend.onDone((r) => ended(r)).then(keep),
    ]).then(
      () => {},
      () => {},
    );
    backend.convert_info().then(
      (i) => {
        if (gone) return;
        setInfo({ dir: i.dir, video: i.video });
        if (i.running) {
          setAttached(true);
          setProgress({ done: 0, total: 0, current: "", fraction: 0 });
          setPhase("running");
        } else setPhase("form");
      },
      () => {
        if (!gone) setPhase("form");
      },
    );
    return () => {
      gone = true;
      for (const end of ends.splice(0)) end();
    };
  }, [backend]);

  const videoOff = kind === "movToMp4" && !(info?.video ?? false);
  const canStart = ids.length > 0 && !(destKind === "folder" && folder === null) && !videoOff;

  const pick = (then: (path: string) => void) => {
    pickFolder().then(
      (p) => {
        if (p !== null) then(p);
      },
      () => {},
    );
  };

  const chooseDest = (v: DestKind) => {
    if (v === "folder" && folder === null)
      pick((p) => {
        setFolder(p);
        setDestKind("folder");
      });
    else setDestKind(v);
  };

  const start = async () => {
    if (!canStart) return;
    setError(null);
    setProgress({ done: 0, total: ids.length, current: "", fraction: 0 });
    setPhase("running");
    const dest: ConvertDest = destKind === "folder" && folder !== null ? { kind: "folder", path: folder } : { kind: destKind === "beside" ? "beside" : "app" };
    updateSettings((old) => ({
      convertLast: {
        dest: dest.kind,
        folder: dest.kind === "folder" ? dest.path : old.convertLast.folder,
        maxEdge: hasSize(kind) ? { ...old.convertLast.maxEdge, [kind]: maxEdge } : old.convertLast.maxEdge,
      },
    }));
    try {
      await listening.current;
      await backend.convert_start({ ids, options: { kind, quality, maxEdge: hasSize(kind) ? maxEdge : null }, dest }, lib);
    } catch (e) {
      setPhase("form");
      setError(convertStartError(errorText(e), t));
    }
  };

  const running = phase === "running";
  const title = attached ? t("cv.menu") : t(def.title);

  let body;
  if (phase === "loading") body = <p className="dlg-muted">…</p>;
  else if (running) {
    body = (
      <>
        <p className="sb-dialog-text">{t("cv.running", { done: formatCount(progress.done), total: formatCount(progress.total) })}</p>
        <div className="dlg-bar">
          <div style={{ width: `${convertPercent(progress.done, progress.total, progress.fraction)}%` }} />
        </div>
        <p className="dlg-muted dlg-path">{stopping ? t("cv.stopping") : progress.current || "…"}</p>
        <DialogButtons>
          <button
            type="button"
            disabled={stopping}
            onClick={() => {
              setStopping(true);
              backend.convert_cancel().catch(() => {});
            }}
          >
            {t("common.cancel")}
          </button>
          <button type="button" className="primary" onClick={onHide}>
            {t("cv.hide")}
          </button>
        </DialogButtons>
      </>
    );
  } else if (phase === "done" && result) {
    const dir = revealDirOf(result);
    body = (
      <>
        <p className="sb-dialog-text">{convertDoneMessage(result, t, formatCount)}</p>
        {result.made > 0 && (
          <p className="dlg-muted">{t("cv.sizes", { before: formatBytes(result.bytesBefore), after: formatBytes(result.bytesAfter) })}</p>
        )}
        {result.skipped > 0 && <p className="dlg-muted">{t("cv.others", { n: formatCount(result.skipped) })}</p>}
        {result.failed.length > 0 && (
          <ul className="dlg-list dlg-errors">
            {result.failed.slice(0, SHOWN_FAILURES).map((f, i) => (
              <li key={i}>
                {f.name}: {f.error}
              </li>
            ))}
          </ul>
        )}
        <DialogButtons>
          {dir !== null && (
            <button type="button" onClick={() => onReveal(dir)}>
              {t("notify.view")}
            </button>
          )}
          <button type="button" className="primary" autoFocus onClick={onClose}>
            {t("common.ok")}
          </button>
        </DialogButtons>
      </>
    );
  } else {
    body = (
      <>
        <p className="dlg-muted">
          {t("cv.items", { n: formatCount(ids.length) })}
          {others > 0 && ` · ${t("cv.others", { n: formatCount(others) })}`}
        </p>
        {hasQuality(kind) && (
          <label className="dlg-field">
            <span>{t("ex.quality")}</span>
            <input type="range" min={1} max={100} value={quality} onChange={(e) => setQuality(Number(e.target.value))} />
            <span className="ex-num-text">{quality}</span>
          </label>
        )}
        {hasSize(kind) && (
          <label className="dlg-field">
            <span>{t("ex.dimensions")}</span>
            <select
              value={maxEdge === null ? "original" : "maxLongEdge"}
              onChange={(e) => setMaxEdge(e.target.value === "original" ? null : (maxEdge ?? DEFAULT_PIXELS))}
            >
              <option value="original">{t("ex.original")}</option>
              <option value="maxLongEdge">{t("ex.maxLong")}</option>
            </select>
            {maxEdge !== null && (
              <DigitsField className="ex-num" aria-label="px" value={maxEdge} parse={pixelsOf} max={MAX_PIXELS} onCommit={setMaxEdge} />
            )}
          </label>
        )}
        <label className="dlg-field">
          <span>{t("cv.saveTo")}</span>
          <select value={destKind} onChange={(e) => chooseDest(e.target.value as DestKind)}>
            <option value="app">{t("cv.destApp")}</option>
            <option value="beside">{t("cv.destBeside")}</option>
            <option value="folder">{t("cv.destFolder")}</option>
          </select>
          {destKind === "folder" && (
            <button type="button" onClick={() => pick(setFolder)}>
              {t("ex.choose")}
            </button>
          )}
        </label>
        <p className="dlg-muted dlg-path" data-testid="convert-dest">
          {destKind === "app" ? (info?.dir ?? "") : destKind === "beside" ? t("cv.besideHint") : (folder ?? t("ex.noDest"))}
        </p>
        {kind === "pngToWebp" && <p className="dlg-muted">{t("cv.webpLossless")}</p>}
        {kind === "movToMp4" && <p className="dlg-muted">{t(videoOff ? "cv.videoMacOnly" : "cv.videoNote")}</p>}
        <p className="dlg-muted">{t("cv.keepInfo")}</p>
        <p className="dlg-muted">{t("cv.safe")}</p>
        {error && <p className="dlg-error">{error}</p>}
        <DialogButtons>
          <button type="button" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="primary" disabled={!canStart} onClick={() => void start()}>
            {t("cv.start")}
          </button>
        </DialogButtons>
      </>
    );
  }

  // Closing while a run is under way leaves it in the background.
  return (
    <DialogFrame title={title} width={460} onClose={running ? onHide : onClose} className="dlg">
      {body}
    </DialogFrame>
  );
}
