// The selected album's panel: its six steps with their times, the next
// action, the links to everything else the board does with it, and its codes.
import { useEffect, useState } from "react";
import type { ProofAlbumListEntry } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import type { ResolvedSource } from "./activityRules";
import { awayNote, firstRoundAt, fullTime, isElsewhere, isOnline, nextButton, printLimitOf, shortDate, statusLine, STEP_KEYS, type BoardPairing, type BoardRow, type FinalInfo } from "./boardModel";
import { albumMessage, Cover, sourceReason, type BoardClient } from "./boardParts";
import { digestText } from "./finalsModel";

interface Props {
  row: BoardRow | null;
  now: number;
  /** The service does not answer: the step shown is the last known. */
  stale?: boolean;
  /** The pairing as last checked: says why an album's server is not asked. */
  pairing?: BoardPairing;
  resolve: (a: ProofAlbumListEntry) => ResolvedSource;
  client: BoardClient;
  updating: boolean;
  onAct: (r: BoardRow) => void;
  onGoSource: (a: ProofAlbumListEntry) => void;
  onOpenLink: (url: string) => void;
  onCopy: (text: string, kind: "link" | "message") => void;
  onUpdate: (a: ProofAlbumListEntry) => void;
  onSendFinal: (a: ProofAlbumListEntry) => void;
  onDrive: (a: ProofAlbumListEntry, final: FinalInfo) => void;
  onHistory: (albumId: number) => void;
  onReview: (albumId: number) => void;
  onLimit: (albumId: number) => void;
}

interface StepTimes {
  pick: { at: number; hearts: number } | null;
  edit: number | null;
  rounds: number;
}

const NO_TIMES: StepTimes = { pick: null, edit: null, rounds: 0 };

/** The pick step's round and the first final round, read when the album has them. */
function useStepTimes(a: ProofAlbumListEntry | null, hasFinal: boolean, client: BoardClient): StepTimes {
  // Kept with the album they were read for, so another album never shows them.
  const [times, setTimes] = useState<{ id: number | null; times: StepTimes }>({ id: null, times: NO_TIMES });
  const id = a?.id ?? null;
  const lastSeq = a?.lastSeq ?? 0;
  useEffect(() => {
    let live = true;
    if (id === null) return;
    const put = (patch: Partial<StepTimes>) =>
      live && setTimes((old) => ({ id, times: { ...(old.id === id ? old.times : NO_TIMES), ...patch } }));
    if (lastSeq > 0)
      client.proof_history({ albumId: id }).then(
        (rounds) => {
          const r = rounds.find((x) => !!x.appliedMs) ?? rounds[0];
          put({ rounds: rounds.filter((x) => !!x.appliedMs).length, pick: r ? { at: r.submittedMs, hearts: r.heartCount } : null });
        },
        () => {},
      );
    if (hasFinal)
      client.finals.proof_final_log({ albumId: id }).then(
        (log) => put({ edit: firstRoundAt(log) }),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [id, lastSeq, hasFinal, client]);
  return times.id === id ? times.times : NO_TIMES;
}

export function BoardPanel(p: Props) {
  const t = useTranslate();
  const r = p.row;
  const a = r?.album ?? null;
  const final = r?.final;
  const away = !!a && isElsewhere(a);
  // An album of another server asks it nothing, not even for its times.
  const times = useStepTimes(a, !!final && !away, p.client);
  if (!r || !a) return <div className="pg-panel dlg-muted">{t("pg.pickOne")}</div>;
  const pl = r.pipeline;
  const online = isOnline(a) && !away;
  const line = statusLine(pl, final?.state, p.now, t, r.unread, p.stale, away ? awayNote(a, p.pairing, t) : null);
  const next = nextButton(pl, !!a.url, t, true);
  const src = p.resolve(a);
  const srcTip = src.path ?? (src.loc ? null : sourceReason(src, t));
  const message = albumMessage(a, final, t);
  const state = final?.state;
  const approved = !!state?.approvedAt;
  const sent = a.publishedMs || a.createdMs;
  const stepTime: (number | null)[] = [
    sent || null,
    times.pick?.at ?? null,
    times.edit,
    state?.approvedAt ?? null,
    state?.delivery?.at ?? null,
    state?.delivery?.at ?? null,
  ];
  const limit = printLimitOf(a);
  return (
    <div className="pg-panel" data-testid="pg-panel">
      <div className="pg-panel-cover">
        <Cover ids={a.coverIds} size={512} max={3} />
      </div>
      <h3>{a.title}</h3>
      <div className="dlg-muted">
        {t("qx.photos", { n: a.photoCount })} · {t("qx.sentOn", { date: shortDate(sent, p.now) })}
      </div>
      <ol className="pg-panel-steps">
        {STEP_KEYS.map((key, i) => {
          const done = pl.step === 6 || i < pl.step;
          const cur = i === pl.step;
          const at = stepTime[i];
          return (
            <li key={key} className={done ? "done" : cur ? `cur ${pl.tone === "warn" ? "warn" : "wait"}` : undefined}>
              <span className="pg-step-name">
                {done ? "✓ " : ""}
                {t(key)}
              </span>
              {done && at ? (
                <span className="dlg-muted" title={fullTime(at)}>
                  {" "}
                  {shortDate(at, p.now)}
                  {i === 1 && times.pick ? ` · ${t("qx.historyPicked", { n: times.pick.hearts })}` : ""}
                </span>
              ) : null}
              {cur && (
                <div className={`pg-status ${line.cls}`}>
                  {line.text}
                  {line.tails.map((x) => (
                    <div key={x}>{x}</div>
                  ))}
                </div>
              )}
            </li>
          );
        })}
      </ol>
      {next && (
        <button type="button" className={`pg-panel-next${next.primary ? " primary" : ""}`} disabled={pl.next === "update" && p.updating} onClick={() => p.onAct(r)}>
          {next.label}
        </button>
      )}
      <div className="pg-panel-links">
        <button type="button" className="link" disabled={!src.loc} title={srcTip ?? undefined} onClick={() => p.onGoSource(a)}>
          {t("qx.openSource")}
        </button>
        {a.url && (
          <button type="button" className="link" onClick={() => a.url && p.onOpenLink(a.url)}>
            {t("qx.openLink")}
          </button>
        )}
        {message !== null && pl.next !== "message" && (
          <button type="button" className="link" onClick={() => p.onCopy(message, "message")}>
            {t("proof.copyMessage")}
          </button>
        )}
        {online && pl.next !== "update" && (
          <button type="button" className="link" disabled={p.updating} onClick={() => p.onUpdate(a)}>
            {t("proof.update")}
          </button>
        )}
        {isOnline(a) && (
          <button type="button" className="link" onClick={() => p.onHistory(a.id)}>
            {t("qx.history")} {times.rounds > 0 && <span className="pg-count">{times.rounds}</span>}
          </button>
        )}
        {final && !away && (
          <button type="button" className="link" onClick={() => p.onReview(a.id)}>
            {t("final.block")} · {t("qx.photos", { n: final.state.photos.length })}
          </button>
        )}
        {online && (a.lastSeq > 0 || !!final) && !approved && pl.next !== "sendFinal" && (
          <button type="button" className="link" onClick={() => p.onSendFinal(a)}>
            {t("pg.next.sendFinal")}
          </button>
        )}
        {approved && !away && pl.next !== "drive" && final && (
          <button type="button" className="link" onClick={() => p.onDrive(a, final)}>
            {t("final.drive")}
          </button>
        )}
        {online && a.status === "published" && (
          <button type="button" className="link" onClick={() => p.onLimit(a.id)}>
            {t("qx.printLimitEdit")} {limit > 0 && <span className="pg-count">{t("qx.prints", { n: a.live?.prints ?? 0, max: limit })}</span>}
          </button>
        )}
      </div>
      <details className="pg-details">
        <summary>{t("pg.details")}</summary>
        {a.url && (
          <div>
            {t("pg.link")}: <span className="pg-url">{a.url}</span>{" "}
            <button type="button" className="link" onClick={() => a.url && p.onCopy(a.url, "link")}>
              {t("pg.copyLink")}
            </button>
          </div>
        )}
        {state?.approvalDigest && (
          <div>
            {t("pg.digest")}: <code>{digestText(state.approvalDigest)}</code>
          </div>
        )}
        {a.lastSeq > 0 && a.lastSyncMs && (
          <div>
            {t("pg.lastSync")}: {t("proof.lastSync", { date: fullTime(a.lastSyncMs), seq: a.lastSeq })}
          </div>
        )}
      </details>
    </div>
  );
}
