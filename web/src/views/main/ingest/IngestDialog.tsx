// Prepares one card copy: what is on the card, the show, the folders, the
// camera clock, segments, templates and options; then starts it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CameraIcon } from "@phosphor-icons/react/Camera";
import { HardDriveIcon } from "@phosphor-icons/react/HardDrive";
import { XIcon } from "@phosphor-icons/react/X";
import { pickFolder } from "../../../api/dialogs";
import * as plain from "../../../api/generated/plain";
import type { CardAnalysis, CardInfo, CardRef, IngestSettings, NamePreview } from "../../../api/ingest";
import { useTranslate } from "../../../i18n";
import { useDialogClose } from "../common/useDialogClose";
import { errorText } from "../model/toasts";
import {
  TOKENS,
  applyPreset,
  buildRequest,
  cardName,
  cardNotes,
  clockNote,
  clockText,
  countsLine,
  dateTimeText,
  formProblem,
  hourMinute,
  insertToken,
  mergeSegments,
  offsetFromTyped,
  overlaySettings,
  parseGap,
  prefillOf,
  readerLine,
  setDest,
  startFailure,
  startLabelKey,
  toggleSplit,
  type EditedSegment,
  type Preset,
} from "./ingestModel";
import { DialogButtons } from "../common/DialogFrame";

export interface Props {
  /** The card to show, or null to let the user choose one. */
  root: string | null;
  onClose: () => void;
  onChosen: (root: string) => void;
  onStarted: (card: CardInfo, show: string) => void;
}

const PREVIEW_DELAY_MS = 120;
const ANALYZE_DELAY_MS = 200;

export default function IngestDialog({ root: initialRoot, onClose, onChosen, onStarted }: Props) {
  const t = useTranslate();
  const [root, setRoot] = useState<string | null>(initialRoot);
  // A card chosen here comes back as the input; only the first one decides the mode.
  const [choosing] = useState(initialRoot === null);
  const [settings, setSettings] = useState<IngestSettings | null>(null);
  const [settingsFailed, setSettingsFailed] = useState(false);
  const [cards, setCards] = useState<CardRef[] | null>(null);
  const [card, setCard] = useState<CardInfo | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const onBackdrop = useDialogClose(onClose, starting);

  useEffect(() => {
    let gone = false;
    plain.ingest_get_settings().then(
      (s) => !gone && setSettings(overlaySettings(s)),
      () => !gone && setSettingsFailed(true),
    );
    if (choosing)
      plain.ingest_list_cards().then(
        (list) => !gone && setCards(Array.isArray(list) ? list : []),
        () => !gone && setCards([]),
      );
    return () => {
      gone = true;
    };
  }, [choosing]);

  useEffect(() => {
    if (root === null) return;
    let gone = false;
    plain.ingest_scan_card({ root }).then(
      (c) => !gone && setCard(c),
      (e: unknown) => !gone && setScanError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [root]);

  const choose = (r: string) => {
    setRoot(r);
    onChosen(r);
  };

  const chooseFolder = async () => {
    const path = await pickFolder().catch(() => null);
    if (path) choose(path);
  };

  if (root === null) {
    return (
      <div className="sb-backdrop" onMouseDown={onBackdrop}>
        <div className="sb-dialog ig-dialog" style={{ width: 420 }} role="dialog" aria-label={t("ig.pickTitle")}>
          <div className="sb-dialog-title">{t("ig.pickTitle")}</div>
          {cards !== null && cards.length === 0 && <p className="sb-dialog-text">{t("ig.noCard")}</p>}
          {cards !== null && cards.length > 0 && (
            <ul className="ig-card-list">
              {cards.map((c) => (
                <li key={c.root}>
                  <button type="button" onClick={() => choose(c.root)} title={c.root}>
                    <CameraIcon size={16} /> {cardName(c.root, c.label)}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <DialogButtons>
            <button type="button" onClick={() => void chooseFolder()}>
              {t("ig.pickFolder")}
            </button>
            <button type="button" onClick={onClose}>
              {t("common.cancel")}
            </button>
          </DialogButtons>
        </div>
      </div>
    );
  }

  return (
    <div className="sb-backdrop" onMouseDown={onBackdrop}>
      <div className="sb-dialog ig-dialog" style={{ width: 580 }} role="dialog" aria-label={t("ig.title")}>
        <div className="sb-dialog-title">{t("ig.title")}</div>
        {scanError !== null ? (
          <>
            <p className="ig-error" role="alert">
              {scanError}
            </p>
            <DialogButtons>
              <button type="button" onClick={onClose}>
                {t("common.cancel")}
              </button>
            </DialogButtons>
          </>
        ) : card === null || (settings === null && !settingsFailed) ? (
          <p className="sb-dialog-text">{t("ig.reading")}</p>
        ) : settings === null ? (
          <DialogButtons>
            <button type="button" onClick={onClose}>
              {t("common.cancel")}
            </button>
          </DialogButtons>
        ) : (
          <IngestForm
            card={card}
            initial={settings}
            starting={starting}
            setStarting={setStarting}
            onClose={onClose}
            onStarted={onStarted}
          />
        )}
      </div>
    </div>
  );
}

interface FormProps {
  card: CardInfo;
  initial: IngestSettings;
  starting: boolean;
  setStarting: (on: boolean) => void;
  onClose: () => void;
  onStarted: (card: CardInfo, show: string) => void;
}

function IngestForm({ card, initial, starting, setStarting, onClose, onStarted }: FormProps) {
  const t = useTranslate();
  const [s, setS] = useState<IngestSettings>(initial);
  const patch = useCallback((p: Partial<IngestSettings>) => setS((old) => ({ ...old, ...p })), []);
  // The form exists once card and settings are known: a card copied before names its show and client.
  const [prefill] = useState(() => prefillOf(card, initial));
  const [show, setShow] = useState(prefill.show);
  const [client, setClient] = useState(prefill.client);
  const [offset, setOffset] = useState(0);
  const clockTouched = useRef(false);
  const [clockDraft, setClockDraft] = useState<string | null>(null);
  const [gapDraft, setGapDraft] = useState<string | null>(null);
  const [resplit, setResplit] = useState(false);
  const [segments, setSegments] = useState<EditedSegment[]>([]);
  const [analysis, setAnalysis] = useState<CardAnalysis | null>(null);
  const [preview, setPreview] = useState<NamePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const savedApplied = useRef(false);
  const lastAnswer = useRef<{ show: string; fromShow: boolean } | null>(null);
  const folderRef = useRef<HTMLInputElement | null>(null);
  const fileRef = useRef<HTMLInputElement | null>(null);
  const camera = card.cameras[0];

  const segDefs = useMemo(
    () => (s.splitSegments ? segments.map((g) => ({ startMs: g.startMs, name: g.name })) : null),
    [s.splitSegments, segments],
  );

  // Only the newest preview answer counts.
  const previewSeq = useRef(0);
  useEffect(() => {
    const seq = ++previewSeq.current;
    const timer = setTimeout(() => {
      plain.ingest_preview_name({
        root: card.root,
        folderTemplate: s.folderTemplate,
        fileTemplate: s.fileTemplate,
        show: show === "" ? t("ig.show") : show,
        client,
        clockOffsetS: offset,
        segments: segDefs,
      }).then(
        (p) => seq === previewSeq.current && setPreview(p),
        () => seq === previewSeq.current && setPreview(null),
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [card.root, s, show, client, offset, segDefs, t]);

  const analyzeSeq = useRef(0);
  useEffect(() => {
    const seq = ++analyzeSeq.current;
    const timer = setTimeout(() => {
      plain.ingest_analyze({ root: card.root, clockOffsetS: offset, gapMin: s.gapMin, show, resplit }).then(
        (a) => {
          if (seq !== analyzeSeq.current) return;
          const prev = lastAnswer.current;
          const same = prev !== null && prev.show === show && prev.fromShow === a.fromShow;
          lastAnswer.current = { show, fromShow: a.fromShow };
          setSegments((old) => mergeSegments(old, a.segments, same));
          setAnalysis(a);
          // A remembered correction is offered once, and never over the user's own.
          if (!savedApplied.current && a.savedOffset != null) {
            savedApplied.current = true;
            if (!clockTouched.current) setOffset(a.savedOffset);
          }
        },
        () => {},
      );
    }, ANALYZE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [card.root, offset, s.gapMin, show, resplit]);

  const onShow = (v: string) => {
    setShow(v);
    const recent = s.recent.find((r) => r.show === v);
    if (recent && client === "") setClient(recent.client);
  };

  const chooseDest = async (index: number) => {
    const path = await pickFolder().catch(() => null);
    if (path) setS((old) => ({ ...old, dests: setDest(old.dests, index, path) }));
  };

  const onClockTyped = (v: string) => {
    setClockDraft(v);
    if (card.firstMs == null) return;
    const off = offsetFromTyped(v, card.firstMs);
    if (off !== null) {
      setOffset(off);
      clockTouched.current = true;
    }
  };

  const onGap = (v: string) => {
    setGapDraft(v);
    patch({ gapMin: parseGap(v) });
    setResplit(true);
    setSegments([]);
  };

  const onInsert = (which: "folderTemplate" | "fileTemplate", token: string) => {
    const input = which === "folderTemplate" ? folderRef.current : fileRef.current;
    const text = s[which];
    const start = input?.selectionStart ?? text.length;
    const end = input?.selectionEnd ?? start;
    const out = insertToken(text, start, end, token);
    patch({ [which]: out.text });
    requestAnimationFrame(() => {
      if (!input) return;
      input.focus();
      input.setSelectionRange(out.caret, out.caret);
    });
  };

  const problem = formProblem({ show, dests: s.dests });
  const noFiles = card.files === 0;

  const start = async () => {
    setError(null);
    setStarting(true);
    try {
      await plain.ingest_set_settings({ settings: s });
      await plain.ingest_start({ req: buildRequest({ root: card.root, show, client, settings: s, clockOffsetS: offset, segments }) });
      setStarting(false);
      onStarted(card, show.trim());
    } catch (e) {
      setStarting(false);
      setError(startFailure(e, t));
    }
  };

  const laterWithBackup = s.backupLater && s.dests.length === 2;
  const stars = (n: number) => "★".repeat(n);

  return (
    <div className="ig-form">
      <div className="ig-card-box">
        <span className="ig-card-icon">{card.bus === "internal" ? <HardDriveIcon size={28} /> : <CameraIcon size={28} />}</span>
        <div>
          <div className="ig-card-name" title={card.root}>
            {cardName(card.root, card.label)}
            {card.cameras.length > 0 && ` · ${card.cameras.join(", ")}`}
          </div>
          <div className="ig-dim">{countsLine(card, t)}</div>
          {card.firstMs != null && card.lastMs != null && (
            <div className="ig-dim">{t("ig.dates", { from: dateTimeText(card.firstMs), to: dateTimeText(card.lastMs) })}</div>
          )}
          <div className="ig-dim">{readerLine(card, t)}</div>
        </div>
      </div>

      {cardNotes(card, t).map((n) => (
        <p key={n.text} className={`ig-note ig-note-${n.kind}`}>
          {n.text}
        </p>
      ))}

      <label className="ig-row">
        <span className="ig-label">{t("ig.show")}</span>
        <input
          className="sb-dialog-field"
          autoFocus
          list="ig-recent-shows"
          placeholder={t("ig.showPh")}
          value={show}
          onChange={(e) => onShow(e.target.value)}
        />
        <datalist id="ig-recent-shows">
          {s.recent.map((r) => (
            <option key={`${r.show}|${r.atMs}`} value={r.show} />
          ))}
        </datalist>
      </label>
      <label className="ig-row">
        <span className="ig-label">{t("ig.client")}</span>
        <input className="sb-dialog-field" value={client} onChange={(e) => setClient(e.target.value)} />
      </label>

      <div className="ig-row">
        <span className="ig-label">{t("ig.dest1")}</span>
        <span className="ig-path" title={s.dests[0] ?? ""}>
          {s.dests[0] ?? t("ig.none")}
        </span>
        <button type="button" onClick={() => void chooseDest(0)}>
          {t("ig.choose")}
        </button>
      </div>
      <p className="ig-hint">{t("ig.dest1Hint")}</p>
      <div className="ig-row">
        <span className="ig-label">{t("ig.dest2")}</span>
        <span className="ig-path" title={s.dests[1] ?? ""}>
          {s.dests[1] ?? t("ig.none")}
        </span>
        {s.dests[1] !== undefined && (
          <button
            type="button"
            className="ig-icon-button"
            title={t("ig.remove")}
            aria-label={t("ig.remove")}
            onClick={() => patch({ dests: s.dests.slice(0, 1) })}
          >
            <XIcon size={12} />
          </button>
        )}
        <button type="button" disabled={!s.dests[0]} onClick={() => void chooseDest(1)}>
          {t("ig.choose")}
        </button>
      </div>
      {s.dests[1] === undefined ? (
        <p className="ig-hint">{t("ig.dest2Hint")}</p>
      ) : (
        <>
          <label className="ig-switch">
            <input type="checkbox" checked={s.backupLater} onChange={(e) => patch({ backupLater: e.target.checked })} />
            {t("ig.backupLater")}
          </label>
          <p className="ig-hint">{t(s.backupLater ? "ig.backupLaterHint" : "ig.backupBothHint")}</p>
        </>
      )}

      <div className="ig-section">{t("ig.camClock")}</div>
      {card.firstMs == null ? (
        <p className="ig-dim">—</p>
      ) : (
        <>
          <div className="ig-row">
            <span>{t("ig.firstShot", { time: clockText(card.firstMs) })}</span>
            <input
              className="sb-dialog-field ig-time"
              aria-label={t("ig.realTime")}
              value={clockDraft ?? clockText(card.firstMs + offset * 1000)}
              onChange={(e) => onClockTyped(e.target.value)}
              onBlur={() => setClockDraft(null)}
            />
            {offset !== 0 && (
              <button
                type="button"
                onClick={() => {
                  setOffset(0);
                  setClockDraft(null);
                }}
              >
                {t("ig.resetOffset")}
              </button>
            )}
          </div>
          <p className="ig-hint">{clockNote(offset, camera, t)}</p>
        </>
      )}

      <div className="ig-section">{t("ig.segments")}</div>
      <div className="ig-row">
        <label className="ig-switch">
          <input type="checkbox" checked={s.splitSegments} onChange={(e) => setS((old) => toggleSplit(old, e.target.checked))} />
          {t("ig.splitBy")}
        </label>
        <input
          className="sb-dialog-field ig-gap"
          inputMode="numeric"
          aria-label={t("ig.gapMin")}
          value={gapDraft ?? String(s.gapMin)}
          onChange={(e) => onGap(e.target.value)}
          onBlur={() => setGapDraft(null)}
        />
        <span>{t("ig.minutes")}</span>
      </div>
      {s.splitSegments && analysis && (
        <div className="ig-segments">
          {analysis.fromShow ? (
            <p className="ig-hint">
              {t("ig.segFromShow")}{" "}
              <button type="button" className="ig-link" onClick={() => setResplit(true)}>
                {t("ig.resplit")}
              </button>
            </p>
          ) : segments.length === 0 ? (
            <p className="ig-hint">{t("ig.noSegments")}</p>
          ) : null}
          {!analysis.fromShow &&
            segments.map((g, i) => (
            <div className="ig-row ig-segment" key={i}>
              <span className="ig-segno">{String(i + 1).padStart(2, "0")}</span>
              <input
                className="sb-dialog-field"
                placeholder={t("ig.segName")}
                aria-label={t("ig.segName")}
                value={g.name}
                onChange={(e) => {
                  const name = e.target.value;
                  setSegments((old) => old.map((x, j) => (j === i ? { ...x, name } : x)));
                }}
              />
              <span className="ig-dim">
                {hourMinute(g.startMs)}–{hourMinute(g.endMs)} · {t("ig.nPhotos", { n: g.count })}
              </span>
            </div>
          ))}
        </div>
      )}

      <div className="ig-row">
        <span className="ig-label">{t("ig.preset")}</span>
        <select
          value=""
          onChange={(e) => {
            const p = e.target.value as Preset | "";
            if (p) setS((old) => applyPreset(old, p));
          }}
        >
          <option value="">{t("ig.presetPick")}</option>
          <option value="default">{t("ig.presetDefault")}</option>
          <option value="merge">{t("ig.presetMerge")}</option>
        </select>
      </div>
      {(["folderTemplate", "fileTemplate"] as const).map((which) => (
        <div className="ig-row" key={which}>
          <span className="ig-label">{t(which === "folderTemplate" ? "ig.folderTpl" : "ig.fileTpl")}</span>
          <input
            ref={which === "folderTemplate" ? folderRef : fileRef}
            className="sb-dialog-field"
            value={s[which]}
            onChange={(e) => patch({ [which]: e.target.value })}
          />
          <select
            value=""
            aria-label={t("ig.insertToken")}
            onChange={(e) => {
              if (e.target.value) onInsert(which, e.target.value);
            }}
          >
            <option value="">{t("ig.insertToken")}</option>
            {TOKENS.map((tok) => (
              <option key={tok} value={tok}>
                {`${t(`ig.tok.${tok}`)} {${tok}}`}
              </option>
            ))}
          </select>
        </div>
      ))}
      {preview &&
        (preview.unknown.length > 0 ? (
          <p className="ig-error">{t("ig.unknown", { names: preview.unknown.join(", ") })}</p>
        ) : (
          <p className="ig-hint ig-preview">{t("ig.preview", { path: preview.path })}</p>
        ))}

      <label className="ig-switch">
        <input type="checkbox" checked={s.writeXmp} onChange={(e) => patch({ writeXmp: e.target.checked })} />
        {t("ig.xmp")}
      </label>
      {s.writeXmp && (
        <>
          <label className="ig-row">
            <span className="ig-label">{t("ig.studio")}</span>
            <input className="sb-dialog-field" value={s.studio} onChange={(e) => patch({ studio: e.target.value })} />
          </label>
          <label className="ig-row">
            <span className="ig-label">{t("ig.copyright")}</span>
            <input
              className="sb-dialog-field"
              placeholder="© 2026 …"
              value={s.copyright}
              onChange={(e) => patch({ copyright: e.target.value })}
            />
          </label>
          <p className="ig-hint">{t("ig.xmpHint")}</p>
        </>
      )}

      <div className="ig-section">{t("ig.onCamera")}</div>
      <label className="ig-switch">
        <input type="checkbox" checked={s.priority} onChange={(e) => patch({ priority: e.target.checked })} />
        {t("ig.priority")}
      </label>
      <div className="ig-row">
        <span className="ig-dim">
          {analysis ? t("ig.ratedCount", { rated: analysis.rated, locked: analysis.locked }) : t("ig.reading")}
        </span>
        <span>{t("ig.lockStars")}</span>
        <select value={s.lockStars} onChange={(e) => patch({ lockStars: Number(e.target.value) })}>
          {[0, 1, 2, 3, 4, 5].map((n) => (
            <option key={n} value={n}>
              {n === 0 ? t("ig.noStars") : stars(n)}
            </option>
          ))}
        </select>
      </div>

      <label className="ig-switch">
        <input type="checkbox" checked={s.bursts} onChange={(e) => patch({ bursts: e.target.checked })} />
        {t("ig.bursts")}
      </label>
      <label className="ig-switch">
        <input type="checkbox" checked={s.verify} onChange={(e) => patch({ verify: e.target.checked })} />
        {t("ig.verify")}
      </label>
      <label className="ig-switch">
        <input type="checkbox" checked={s.eject} onChange={(e) => patch({ eject: e.target.checked })} />
        {t(laterWithBackup ? "ig.ejectEarly" : "ig.eject")}
      </label>
      {!s.verify && (
        <p className="ig-hint" data-testid="ig-verify-off">
          {t(laterWithBackup ? "ig.verifyOff" : "ig.verifyOffEject")}
        </p>
      )}

      <p className="ig-hint">{t("ig.readOnly")}</p>
      {error !== null && (
        <p className="ig-error" role="alert">
          {error}
        </p>
      )}
      <DialogButtons className="ig-footer">
        {problem !== null && <span className="ig-problem">{t(problem)}</span>}
        <button type="button" onClick={onClose} disabled={starting}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="primary"
          disabled={problem !== null || starting || noFiles}
          onClick={() => void start()}
        >
          {t(startLabelKey(card.status.state))}
        </button>
      </DialogButtons>
    </div>
  );
}
