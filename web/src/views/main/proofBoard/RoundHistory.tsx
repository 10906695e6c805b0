// Under a board row: the album's submission rounds, and its print-limit editor.
// Client names, notes, digests and device lines are the client's text.
import { useEffect, useRef, useState } from "react";
import type { ProofRoundHistoryEntry } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { PRINT_LIMIT_MAX, proofErrorText } from "../model/proofModel";
import { deviceLine, nameList, type Device } from "./activityRules";
import type { BoardClient } from "./boardParts";
import { fullTime } from "./boardModel";

const NAMES_SHOWN = 12;

export function RoundHistory({ albumId, lastSeq, load }: { albumId: number; lastSeq: number; load: BoardClient["proof_history"] }) {
  const t = useTranslate();
  const [rounds, setRounds] = useState<ProofRoundHistoryEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    load({ albumId }).then(
      (r) => {
        if (!live) return;
        setRounds(r);
        setError(null);
      },
      (e: unknown) => live && setError(proofErrorText(e, t)),
    );
    return () => {
      live = false;
    };
    // The translate function is stable; a new round asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [albumId, lastSeq, load]);

  if (error !== null) return <div className="pg-history pg-error">{error}</div>;
  if (rounds === null) return null;
  if (rounds.length === 0) return <div className="pg-history dlg-muted">{t("qx.historyNone")}</div>;
  const more = (n: number) => t("qx.historyMore", { n });
  const labels = { mobile: t("qx.deviceMobile"), tablet: t("qx.deviceTablet"), desktop: t("qx.deviceDesktop") };
  return (
    <ol className="pg-history" data-testid="pg-history">
      {rounds.map((r) => {
        const lists: [string, string[]][] = [
          ["qx.historyAdded", r.added],
          ["qx.historyRemoved", r.removed],
          ["qx.historyPrintAdded", r.printsAdded],
          ["qx.historyPrintRemoved", r.printsRemoved],
        ];
        const counts = [t("qx.historyPicked", { n: r.heartCount })];
        if (r.printCount > 0) counts.push(t("qx.historyPrints", { n: r.printCount }));
        if (r.notes > 0) counts.push(t("qx.historyNotes", { n: r.notes }));
        const device = deviceLine(r.device as Device | null, labels);
        const times = r.appliedMs
          ? t("qx.historyTimes", { sent: fullTime(r.submittedMs), fetched: fullTime(r.fetchedMs), applied: fullTime(r.appliedMs) })
          : t("qx.historyFetched", { sent: fullTime(r.submittedMs), fetched: fullTime(r.fetchedMs) });
        return (
          <li key={r.seq} className="pg-round">
            <div>
              <b>{t("qx.historyRound", { seq: r.seq })}</b> {fullTime(r.submittedMs)}
              {r.clientName ? ` · ${r.clientName}` : ""}{" "}
              {r.appliedMs ? (
                <span className="pill" title={fullTime(r.appliedMs)}>
                  {t("qx.historyApplied")}
                </span>
              ) : (
                <span className="pill dim">{t("qx.historySkipped")}</span>
              )}
            </div>
            <div className="dlg-muted">{times}</div>
            <div>{[counts.join(" · "), device].filter((s) => s !== "").join(" · ")}</div>
            {lists
              .filter(([, names]) => names.length > 0)
              .map(([key, names]) => (
                <div key={key}>
                  {t(key)} ({names.length}): {nameList(names, NAMES_SHOWN, more)}
                </div>
              ))}
            {lists.every(([, names]) => names.length === 0) && <div className="dlg-muted">{t("qx.historySame")}</div>}
            {r.generalNote && <div className="pg-note">“{r.generalNote}”</div>}
            {r.digest && (
              <div className="dlg-muted" title={t("qx.historyDigestHint")}>
                {t("qx.historyDigest", { digest: r.digest })}
              </div>
            )}
          </li>
        );
      })}
    </ol>
  );
}

export function validLimit(text: string): number | null {
  const s = text.trim();
  if (!/^[0-9]+$/.test(s)) return null;
  const n = Number(s);
  return n <= PRINT_LIMIT_MAX ? n : null;
}

export function PrintLimitEditor({ albumId, current, photoCount, save, toast, onClose }: { albumId: number; current: number; photoCount: number; save: BoardClient["proof_set_print_limit"]; toast: (text: string) => void; onClose: () => void }) {
  const t = useTranslate();
  const [text, setText] = useState(String(current));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  useEffect(() => input.current?.focus(), []);
  const value = validLimit(text);
  const submit = () => {
    if (value === null || running) return;
    setRunning(true);
    setError(null);
    save({ albumId, limit: value }).then(
      (stored) => {
        setRunning(false);
        toast(stored === 0 ? t("qx.printLimitOff") : t("qx.printLimitSaved", { n: stored }));
        onClose();
      },
      (e: unknown) => {
        setRunning(false);
        setError(proofErrorText(e, t));
      },
    );
  };
  return (
    <div className="pg-limit" data-testid="pg-limit">
      <input
        ref={input}
        type="number"
        min={0}
        max={PRINT_LIMIT_MAX}
        value={text}
        aria-label={t("proof.printLimit")}
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") submit();
          else if (e.key === "Escape") onClose();
        }}
      />
      <span className="dlg-muted">{value !== null && value > photoCount ? t("proof.printLimitOverPhotos", { n: photoCount }) : t("proof.printLimitHint")}</span>
      <button type="button" className="primary" disabled={value === null || running} onClick={submit}>
        {t("qx.printLimitSave")}
      </button>
      <button type="button" onClick={onClose}>
        {t("common.cancel")}
      </button>
      {error !== null && <span className="pg-error">{error}</span>}
    </div>
  );
}
