// One card's copy: progress while it runs, then the light and the next steps.
import { useEffect, useRef, useState } from "react";
import ProofPicker from "./ProofPicker";
import * as plain from "../../../api/generated/plain";
import { translate, useTranslate } from "../../../i18n";
import { errorText } from "../model/toasts";
import {
  LISTED_ERRORS,
  STRIP_THUMBS,
  canCopyAgain,
  cardDoneLine,
  chipText,
  endLines,
  errorLine,
  errorsToggle,
  lightOf,
  progressFraction,
  reportOf,
  resultLines,
  sizeText,
  slowLine,
  speedLine,
  titleText,
  type PanelEntry,
  type PanelState,
} from "./ingestModel";

export interface Props {
  entry: PanelEntry;
  state: PanelState;
  notice: (text: string) => void;
  onHide: (hidden: boolean) => void;
  onStopping: () => void;
  onClose: () => void;
  onAgain: () => void;
  onDrive?: (ids: number[], show: string) => void;
  /** The link dialog for the picked photos, named after the show. */
  onProof?: (ids: number[], show: string) => void;
}

export default function IngestPanel({ entry, state, notice, onHide, onStopping, onClose, onAgain, onDrive, onProof }: Props) {
  const [picking, setPicking] = useState(false);
  const t = useTranslate();
  const [busy, setBusy] = useState(false);
  const [errorsOpen, setErrorsOpen] = useState(false);
  const [grouped, setGrouped] = useState(false);
  const stripRef = useRef<HTMLDivElement | null>(null);
  const { progress: p, result: r } = state;
  const card = entry.label;
  const show = r?.show || entry.show;
  const strip = state.thumbs.slice(-STRIP_THUMBS);
  const newest = strip.length > 0 ? strip[strip.length - 1].rel : "";

  useEffect(() => {
    const el = stripRef.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [newest]);

  if (state.hidden && !r) {
    return (
      <button type="button" className="ig-chip" title={t("ig.expand")} onClick={() => onHide(false)}>
        {chipText(card, p, t)}
      </button>
    );
  }

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      notice(t("ig.err", { err: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };

  const cancel = () => {
    onStopping();
    plain.ingest_cancel({ root: entry.root }).catch((e: unknown) => notice(t("ig.err", { err: errorText(e) })));
  };

  const group = () =>
    run(async () => {
      // The patterns go unfilled, in the current language: the back end fills them per group.
      const n = await plain.ingest_group_bursts({ root: entry.root, parent: translate("ig.burstParent"), child: translate("ig.burstChild") });
      setGrouped(true);
      notice(t("ig.burstGrouped", { n }));
    });

  const errors = r ? r.errors : state.errors;
  const slow = p && !r ? slowLine(p, t) : null;
  const report = r ? reportOf(r) : undefined;
  const folder = r?.showDirs[0];
  const light = r ? lightOf(r, t) : null;

  return (
    <section className="ig-panel" aria-label={titleText(card, show, state, t)}>
      <header className="ig-panel-head">
        <span className="ig-panel-title" title={`${card} → ${show}`}>
          {titleText(card, show, state, t)}
        </span>
        {r ? (
          <button type="button" onClick={onClose}>
            {t("ig.close")}
          </button>
        ) : (
          <button type="button" onClick={() => onHide(true)}>
            {t("ig.hide")}
          </button>
        )}
      </header>

      {!r && state.cardDone && (
        <p className={`ig-note ${state.cardDone.errors > 0 ? "ig-note-warn" : "ig-note-info"}`}>{cardDoneLine(state.cardDone, t)}</p>
      )}

      {!r && (
        <div className="ig-progress">
          <div className="ig-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progressFraction(p) * 100)}>
            <div className="ig-bar-fill" style={{ width: `${progressFraction(p) * 100}%` }} />
          </div>
          <div className="ig-dim">
            {p
              ? `${t("ig.files", { done: p.filesDone, total: p.filesTotal })} · ${sizeText(p.bytesDone)} / ${sizeText(p.bytesTotal)}`
              : t("ig.preparing")}
          </div>
          {p && speedLine(p, t) !== "" && <div className="ig-dim">{speedLine(p, t)}</div>}
          {slow && <div className={`ig-note ig-note-${slow.kind}`}>{slow.text}</div>}
          {p && p.verifyPending > 0 && <div className="ig-dim">{t("ig.verifying", { n: p.verifyPending })}</div>}
          <div className="ig-current" title={p?.current ?? ""}>
            {state.stopping ? t("ig.stopping") : (p?.current ?? "")}
          </div>
        </div>
      )}

      {r && light && (
        <div className={`ig-light ${light.safe ? "ig-light-safe" : "ig-light-unsafe"}`}>
          <div className="ig-light-title">{light.title}</div>
          <div>{light.sub}</div>
        </div>
      )}
      {r &&
        resultLines(r, t).map((line) => (
          <p key={line} className="ig-line">
            {line}
          </p>
        ))}
      {r && !r.fatal && r.bursts > 0 && (
        <p className="ig-line">
          {t("ig.burstFound", { n: r.bursts, photos: r.burstPhotos })}{" "}
          <button type="button" disabled={grouped || busy} onClick={() => void group()}>
            {t(grouped ? "ig.burstDone" : "ig.burstGroup")}
          </button>
        </p>
      )}
      {r &&
        endLines(r, t).map((line) => (
          <p key={line} className="ig-line">
            {line}
          </p>
        ))}

      {strip.length > 0 && (
        <div className="ig-strip" ref={stripRef}>
          {strip.map((th) => (
            <img key={th.rel} src={th.url} alt={th.name} title={th.name} />
          ))}
        </div>
      )}
      {strip.length > 0 && onProof && (
        <div className="ig-pick-row">
          <button type="button" onClick={() => setPicking(true)}>
            {t("ig.pickForClient")}
          </button>
          {!state.result && <span className="dlg-muted">{t("ig.pickWhileCopying")}</span>}
        </div>
      )}
      {picking && onProof && (
        <ProofPicker
          show={show}
          thumbs={state.thumbs}
          copying={!state.result}
          libraryIds={(paths) => plain.ingest_library_ids({ root: entry.root, paths })}
          notice={notice}
          onPicked={onProof}
          onClose={() => setPicking(false)}
        />
      )}

      {errors.length > 0 && (
        <div className="ig-errors">
          <button type="button" className="ig-link" aria-expanded={errorsOpen} onClick={() => setErrorsOpen((o) => !o)}>
            {errorsToggle(errors.length, t)}
          </button>
          {errorsOpen && (
            <ul>
              {errors.slice(0, LISTED_ERRORS).map((e, i) => {
                const line = errorLine(e, t);
                return (
                  <li key={i} title={line.title}>
                    {line.text}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}

      <footer className="ig-panel-foot">
        {!r ? (
          <button type="button" disabled={state.stopping} onClick={cancel}>
            {state.stopping ? t("ig.stopping") : t("common.cancel")}
          </button>
        ) : (
          <>
            {canCopyAgain(r) && (
              <button type="button" disabled={busy} onClick={onAgain}>
                {t("ig.again")}
              </button>
            )}
            {onDrive && r.media > 0 && (
              <button
                type="button"
                disabled={busy}
                title={t("ig.driveHint")}
                onClick={() =>
                  void run(async () => {
                    const ids = await plain.ingest_library_ids({ root: entry.root, paths: null });
                    if (ids.length === 0) notice(t("ig.noIds"));
                    else onDrive(ids, show);
                  })
                }
              >
                {t("ig.drive")}
              </button>
            )}
            {report && (
              <button type="button" disabled={busy} onClick={() => void run(() => plain.ingest_reveal({ path: report, open: true }))}>
                {t("ig.openReport")}
              </button>
            )}
            {folder && (
              <button type="button" disabled={busy} onClick={() => void run(() => plain.ingest_reveal({ path: folder, open: false }))}>
                {t("ig.reveal")}
              </button>
            )}
            <button type="button" onClick={onClose}>
              {t("ig.close")}
            </button>
          </>
        )}
      </footer>
    </section>
  );
}
