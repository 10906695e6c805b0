// Trimming the client's hearts down to the package size: the suggested drops
// come ticked; removing moves them from the hearted tag to the trimmed one.
import { useCallback, useEffect, useState } from "react";
import type * as keyed from "../../../api/generated/keyed";
import type { TrimItem, TrimPreview } from "../../../api/proofTypes";
import { thumbUrl } from "../../../api/urls";
import { useAlive } from "../common/useAlive";
import { useTranslate } from "../../../i18n";
import { formatCount } from "../model/location";
import { proofErrorText, trimCount, type T } from "../model/proofModel";
import { DialogButtons } from "../common/DialogFrame";

export type TrimCalls = Pick<typeof keyed, "proof_trim_preview" | "proof_trim_apply" | "proof_trim_undo">;

export function trimReasons(x: TrimItem, t: T): string {
  const parts: string[] = [];
  if (x.dupOf != null) parts.push(t("proof.trim.why.dup"));
  parts.push(x.rating > 0 ? t("proof.trim.why.stars", { n: x.rating }) : t("proof.trim.why.noStars"));
  if (x.noted) parts.push(t("proof.trim.why.noted"));
  if (x.liked) parts.push(t("proof.trim.why.liked"));
  return parts.join(" · ");
}

export function ProofTrim({
  calls,
  albumId,
  toast,
  onBack,
  onClose,
}: {
  calls: TrimCalls;
  albumId: number;
  toast: (text: string) => void;
  onBack: () => void;
  /** The dialog's own "OK", which closes it from the trim view too. */
  onClose?: () => void;
}) {
  const t = useTranslate();
  const [plan, setPlan] = useState<TrimPreview | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const [pending, setPending] = useState(false);
  const alive = useAlive();

  const load = useCallback(() => {
    calls.proof_trim_preview({ albumId }).then(
      (p) => {
        if (!alive.current) return;
        setPlan(p);
        setLoadError(null);
        setTicked(new Set(p.items.filter((x) => x.drop).map((x) => x.itemId)));
      },
      (e: unknown) => alive.current && setLoadError(proofErrorText(e, t)),
    );
  }, [calls, albumId, t, alive]);
  useEffect(load, [load]);

  const act = (call: () => Promise<number>, doneKey: string) => {
    setPending(true);
    setError(null);
    call().then(
      (n) => {
        if (!alive.current) return;
        setPending(false);
        toast(t(doneKey, { n: formatCount(n) }));
        load();
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setError(proofErrorText(e, t));
      },
    );
  };

  const back = (
    <button type="button" onClick={onBack}>
      {t("proof.trim.back")}
    </button>
  );
  const ok = onClose && (
    <button type="button" onClick={onClose}>
      {t("common.ok")}
    </button>
  );
  if (loadError !== null)
    return (
      <>
        <p className="dlg-error">{loadError}</p>
        <DialogButtons>
          {back}
          {ok}
        </DialogButtons>
      </>
    );
  if (!plan)
    return (
      <>
        <p className="dlg-muted">…</p>
        <DialogButtons>
          {back}
          {ok}
        </DialogButtons>
      </>
    );
  const count = trimCount(plan.picked, ticked.size, plan.target ?? null);
  return (
    <div className="proof-trim" data-testid="proof-trim">
      <p>
        {plan.target == null
          ? t("proof.trim.noTarget", { picked: formatCount(plan.picked) })
          : t("proof.trim.summary", { picked: formatCount(plan.picked), target: formatCount(plan.target), tier: plan.tierName || "—" })}
      </p>
      <p className="dlg-muted">{t("proof.trim.hint")}</p>
      {plan.items.length === 0 ? (
        <p>{t("proof.trim.none", { tag: plan.pickedTag })}</p>
      ) : (
        <>
          <p data-testid="proof-trim-count" className={count.over ? "proof-over" : undefined}>
            {plan.target == null
              ? t("proof.trim.afterNoTarget", { left: formatCount(count.left) })
              : t("proof.trim.after", { left: formatCount(count.left), target: formatCount(plan.target) })}
          </p>
          <ul className="proof-rows">
            {plan.items.map((x) => {
              const on = ticked.has(x.itemId);
              return (
                <li key={x.itemId} className={on ? "drop" : undefined}>
                  <input
                    type="checkbox"
                    checked={on}
                    aria-label={x.fileName}
                    onChange={() =>
                      setTicked((s) => {
                        const n = new Set(s);
                        if (n.has(x.itemId)) n.delete(x.itemId);
                        else n.add(x.itemId);
                        return n;
                      })
                    }
                  />
                  <img src={thumbUrl(x.itemId, 256, 0)} alt="" loading="lazy" />
                  <span>{x.fileName}</span>
                  <span className="dlg-muted">{trimReasons(x, t)}</span>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {error !== null && <p className="dlg-error">{error}</p>}
      <DialogButtons>
        {back}
        {plan.trimmed > 0 && (
          <button type="button" disabled={pending} onClick={() => act(() => calls.proof_trim_undo({ albumId }), "proof.trim.undone")}>
            {t("proof.trim.undo", { n: formatCount(plan.trimmed) })}
          </button>
        )}
        <button
          type="button"
          className="primary"
          disabled={pending || ticked.size === 0}
          onClick={() => act(() => calls.proof_trim_apply({ albumId, dropIds: [...ticked] }), "proof.trim.done")}
        >
          {t("proof.trim.apply", { n: formatCount(ticked.size) })}
        </button>
        {ok}
      </DialogButtons>
    </div>
  );
}
