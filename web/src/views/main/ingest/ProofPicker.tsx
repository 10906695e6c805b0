// Picking photos of a card for the client while (or after) it copies: the
// picked copies' library ids go to the link dialog, named after the show.
import { useRef, useState } from "react";
import type { IngestThumb } from "../../../api/generated/commands";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { errorText } from "../model/toasts";

export const PICK_FEW = 20;
export const PICK_MANY = 30;

/** The advice under the grid and whether it is highlighted (too few or too many). */
export function pickAdvice(n: number): { key: string; vars?: Record<string, number>; warn: boolean } {
  if (n === 0) return { key: "ig.pickAdvice", warn: false };
  if (n < PICK_FEW) return { key: "ig.pickFew", vars: { n: PICK_FEW }, warn: true };
  if (n > PICK_MANY) return { key: "ig.pickMany", vars: { n: PICK_MANY }, warn: true };
  return { key: "ig.pickGood", warn: false };
}

export interface ProofPickerProps {
  show: string;
  thumbs: readonly IngestThumb[];
  copying: boolean;
  /** The library ids of the picked copies' paths. */
  libraryIds: (paths: string[]) => Promise<number[]>;
  notice: (text: string) => void;
  onPicked: (ids: number[], show: string) => void;
  onClose: () => void;
}

export default function ProofPicker(p: ProofPickerProps) {
  const t = useTranslate();
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [pending, setPending] = useState(false);
  const last = useRef<number | null>(null);
  const rated = p.thumbs.filter((x) => x.stars > 0);
  const advice = pickAdvice(picked.size);

  const toggle = (i: number, range: boolean) => {
    // Read now: the updater runs later, after the anchor has moved.
    const from = last.current;
    setPicked((s) => {
      const n = new Set(s);
      if (range && from !== null) {
        const [a, b] = from < i ? [from, i] : [i, from];
        for (let k = a; k <= b; k++) n.add(p.thumbs[k].rel);
      } else if (n.has(p.thumbs[i].rel)) n.delete(p.thumbs[i].rel);
      else n.add(p.thumbs[i].rel);
      return n;
    });
    last.current = i;
  };

  const make = () => {
    const paths = p.thumbs.filter((x) => picked.has(x.rel)).map((x) => x.path);
    setPending(true);
    p.libraryIds(paths).then(
      (ids) => {
        setPending(false);
        if (ids.length === 0) p.notice(t("ig.noIds"));
        else {
          p.onClose();
          p.onPicked(ids, p.show);
        }
      },
      (e: unknown) => {
        setPending(false);
        p.notice(t("ig.err", { err: errorText(e) }));
      },
    );
  };

  return (
    <DialogFrame title={t("ig.pickTitleProof", { show: p.show })} width={780} onClose={p.onClose} className="dlg ig-proof-picker">
      <div className="ig-pick-grid" data-testid="ig-pick-grid">
        {p.thumbs.map((x, i) => (
          <button
            type="button"
            key={x.rel}
            className={picked.has(x.rel) ? "ig-pick on" : "ig-pick"}
            aria-pressed={picked.has(x.rel)}
            title={x.name}
            onClick={(e) => toggle(i, e.shiftKey)}
          >
            <img src={x.url} alt="" loading="lazy" />
            {x.stars > 0 && <span className="ig-pick-stars">{"★".repeat(Math.min(5, x.stars))}</span>}
            {picked.has(x.rel) && <span className="ig-pick-tick">✓</span>}
          </button>
        ))}
      </div>
      <div className="ig-pick-bar">
        <span data-testid="ig-pick-count">{t("ig.pickCount", { n: picked.size, total: p.thumbs.length })}</span>
        <span className={advice.warn ? "ig-pick-advice warn" : "ig-pick-advice"} data-testid="ig-pick-advice">
          {t(advice.key, advice.vars)}
        </span>
        {rated.length > 0 && (
          <button type="button" onClick={() => setPicked((s) => new Set([...s, ...rated.map((x) => x.rel)]))}>
            {t("ig.pickRated", { n: rated.length })}
          </button>
        )}
        <button type="button" onClick={() => setPicked(new Set())}>
          {t("ig.pickNone")}
        </button>
      </div>
      {p.copying && <p className="dlg-muted">{t("ig.pickStillCopying")}</p>}
      <DialogButtons>
        <button type="button" onClick={p.onClose}>
          {t("common.cancel")}
        </button>
        <button type="button" className="primary" disabled={picked.size === 0 || pending} onClick={make}>
          {t("ig.makeProof")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
