// What the client's last applied round changed in the library, with the star
// conflicts that can still be settled in the client's favour.
import { useState } from "react";
import { updateTier, type ProofApplyReport, type ProofUpdateReply } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { formatDateTime } from "../model/format";
import { formatCount } from "../model/location";
import { formatMoney, proofErrorText } from "../model/proofModel";

export type MarkedKind = "regions" | "notes";

export interface ProofReportProps {
  result: ProofUpdateReply;
  resolve: (itemIds: number[] | null) => Promise<number[]>;
  toast: (text: string) => void;
  onTrim?: () => void;
  onShowMarked?: (kind: MarkedKind) => void;
}

const dateOf = (v: string | number | null | undefined) => {
  if (v === null || v === undefined || v === "") return "";
  const ms = typeof v === "number" ? v : Date.parse(v);
  return Number.isFinite(ms) ? formatDateTime(ms) : String(v);
};

export function ProofReport({ result, resolve, toast, onTrim, onShowMarked }: ProofReportProps) {
  const t = useTranslate();
  const r = result.report;
  const [conflicts, setConflicts] = useState<ProofApplyReport["conflicts"]>(r?.conflicts ?? []);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Messages come with no round: a client who only wrote has still sent something.
  const unread = result.unread ?? 0;
  const waiting = unread > 0 && <p data-testid="proof-unread">{t("proof.unreadLater", { n: formatCount(unread) })}</p>;
  if (!r)
    return (
      <div data-testid="proof-report">
        <p>{unread > 0 ? t("proof.noNewSelection") : t("proof.nothingNew")}</p>
        {waiting}
        <p className="dlg-muted">{t("proof.live", { picked: formatCount(result.livePicked), clients: formatCount(result.liveClients) })}</p>
      </div>
    );

  const settle = (ids: number[] | null) => {
    setPending(true);
    setError(null);
    resolve(ids).then(
      (changed) => {
        setPending(false);
        setConflicts((cs) => (ids === null ? [] : cs.filter((c) => !ids.includes(c.itemId))));
        toast(t("proof.usedClient", { n: formatCount(changed.length) }));
      },
      (e: unknown) => {
        setPending(false);
        setError(proofErrorText(e, t));
      },
    );
  };

  const c = r.changed;
  const tier = updateTier(result);
  const tierVars = tier ? { name: tier.name, count: formatCount(tier.includedCount), price: formatMoney(tier.price) } : null;
  return (
    <div data-testid="proof-report">
      <p className="sb-dialog-text">{t("proof.round", { client: r.client ?? t("proof.client"), seq: r.appliedSeq ?? 0, date: dateOf(r.submittedAt) })}</p>
      {tier && tierVars && (
        <p>
          {t(tier.upgradedFrom ? "proof.tierUpgraded" : "proof.tierPkg", tierVars)}
          {tier.acceptExtra && ` · ${t("proof.tierAcceptExtra")}`}
        </p>
      )}
      {waiting}
      <p data-testid="proof-stats">
        {t("proof.statPicked", { n: formatCount(r.pickedCount) })}
        {r.extraCount > 0 && ` · ${t("proof.extra", { n: formatCount(r.extraCount), amount: formatMoney(r.extraAmount) })}`}
      </p>
      <p>{t("proof.statRatings", { n: formatCount(c.ratings) })}</p>
      {c.ratings > 0 && (
        <p className="dlg-muted" data-testid="proof-ratings-hint">
          {t("proof.ratingsHint")}
        </p>
      )}
      <p>{t("proof.statNotes", { n: formatCount(c.notes + c.regionsAdded + c.regionsUpdated) })}</p>
      <p className="dlg-muted">
        {t("proof.statDetail", { items: formatCount(c.items), tags: formatCount(c.tagsAdded), removed: formatCount(c.tagsRemoved + c.regionsRemoved), xmp: formatCount(r.xmpWritten) })}
      </p>
      <div className="proof-buttons">
        {r.extraCount > 0 && onTrim && (
          <button type="button" onClick={onTrim}>
            {t("proof.trim.open", { n: formatCount(r.extraCount) })}
          </button>
        )}
        {onShowMarked && (r.regionPhotos ?? 0) > 0 && (
          <button type="button" onClick={() => onShowMarked("regions")}>
            {t("proof.showRegions", { n: formatCount(r.regionPhotos ?? 0) })}
          </button>
        )}
        {onShowMarked && (r.notePhotos ?? 0) > 0 && (
          <button type="button" onClick={() => onShowMarked("notes")}>
            {t("proof.showNotes", { n: formatCount(r.notePhotos ?? 0) })}
          </button>
        )}
      </div>
      {r.generalNote && (
        <div>
          <p className="dlg-muted">{t("proof.generalNote")}</p>
          <p className="proof-note">{r.generalNote}</p>
        </div>
      )}
      {r.unmatched.length > 0 && (
        <p className="dlg-error">
          {t("proof.unmatched", {
            n: formatCount(r.unmatched.length),
            names: r.unmatched
              .slice(0, 5)
              .map((u) => u.fileName)
              .join(", "),
          })}
        </p>
      )}
      {r.hashChanged.length > 0 && <p className="dlg-error">{t("proof.hashChanged", { n: formatCount(r.hashChanged.length) })}</p>}
      {conflicts.length > 0 && (
        <div data-testid="proof-conflicts">
          <p>{t("proof.conflicts", { n: formatCount(conflicts.length) })}</p>
          <p className="dlg-muted">{t("proof.conflictsHint")}</p>
          <ul className="proof-rows">
            {conflicts.map((x) => (
              <li key={x.itemId} data-testid="proof-conflict">
                <span>
                  {x.fileName} · {t("proof.conflictStars", { studio: x.studio, client: x.client })}
                </span>
                <span className="proof-buttons">
                  <button type="button" disabled={pending} onClick={() => settle([x.itemId])}>
                    {t("proof.useClient")}
                  </button>
                </span>
              </li>
            ))}
          </ul>
          {conflicts.length > 1 && (
            <button type="button" disabled={pending} onClick={() => settle(null)}>
              {t("proof.useClientAll")}
            </button>
          )}
        </div>
      )}
      {error !== null && <p className="dlg-error">{error}</p>}
    </div>
  );
}
