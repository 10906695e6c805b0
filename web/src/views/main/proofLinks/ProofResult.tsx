// What an album job came to: the link and code to hand on, or the photos that
// failed with a way to retry or publish without them. Server texts are text.
import { useState } from "react";
import type { ProofDone } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { formatCount } from "../model/location";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { clientMessage, openableLink, proofErrorText, resultActions, resultTitleKey } from "../model/proofModel";

export interface ProofResultProps {
  result: ProofDone;
  retry: (albumId: number) => Promise<unknown>;
  publish: (albumId: number) => Promise<string>;
  onRestarted: (albumId: number, total: number) => void;
  onCopy: (text: string, kind: "link" | "message") => void;
  onOpen: (link: string) => void;
  onClose: () => void;
}

export default function ProofResult(p: ProofResultProps) {
  const t = useTranslate();
  const [done, setDone] = useState<ProofDone>(p.result);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const failedCount = done.failed.length + done.failedMore;
  const actions = resultActions(done);
  const link = done.published ? (done.url ?? null) : null;

  const run = (call: Promise<unknown>, then: (v: unknown) => void) => {
    setPending(true);
    setError(null);
    call.then(
      (v) => {
        setPending(false);
        then(v);
      },
      (e: unknown) => {
        setPending(false);
        setError(proofErrorText(e, t));
      },
    );
  };

  return (
    <DialogFrame title={t(resultTitleKey(done))} width={480} onClose={p.onClose} busy={pending} className="dlg proof-result">
      <p className="sb-dialog-text" data-testid="proof-result-line">
        {t("proof.doneLine", { name: done.title, ready: formatCount(done.ready), total: formatCount(done.total) })}
      </p>
      {link !== null && (
        <>
          <input className="sb-dialog-field proof-link" readOnly value={link} aria-label={t("proof.link")} onFocus={(e) => e.currentTarget.select()} />
          {done.accessCode && (
            <p data-testid="proof-result-code">
              {t("proof.code")}: <b>{done.accessCode}</b>
            </p>
          )}
          <p className="dlg-muted">{t("proof.zoomLater")}</p>
        </>
      )}
      {!done.published && failedCount > 0 && (
        <div data-testid="proof-failed">
          <p className="dlg-muted">{t("proof.failedHead", { n: formatCount(failedCount) })}</p>
          <ul className="dlg-list dlg-errors">
            {done.failed.map((f, i) => (
              <li key={i}>
                {f.name}: {proofErrorText(f.error, t)}
              </li>
            ))}
          </ul>
          {done.failedMore > 0 && <p className="dlg-muted">{t("drive.failedMore", { n: formatCount(done.failedMore) })}</p>}
        </div>
      )}
      {done.error && <p className="dlg-error">{proofErrorText(done.error, t)}</p>}
      {error !== null && (
        <p className="dlg-error" data-testid="proof-result-error">
          {error}
        </p>
      )}
      <DialogButtons>
        {link !== null && (
          <>
            <button type="button" onClick={() => p.onCopy(link, "link")}>
              {t("drive.copyLink")}
            </button>
            <button type="button" onClick={() => p.onCopy(clientMessage(link, done.accessCode, t), "message")}>
              {t("proof.copyMessage")}
            </button>
            <button type="button" disabled={!openableLink(link)} onClick={() => p.onOpen(link)}>
              {t("proof.open")}
            </button>
          </>
        )}
        {actions.retry !== null && (
          <button
            type="button"
            disabled={pending}
            onClick={() =>
              run(p.retry(done.albumLocalId), () => {
                p.onRestarted(done.albumLocalId, done.total);
                p.onClose();
              })
            }
          >
            {t(actions.retry)}
          </button>
        )}
        {actions.publishAnyway && (
          <button
            type="button"
            disabled={pending}
            onClick={() => run(p.publish(done.albumLocalId), (url) => setDone({ ...done, published: true, url: String(url) }))}
          >
            {t("proof.publishAnyway")}
          </button>
        )}
        <button type="button" className="primary" autoFocus onClick={p.onClose}>
          {t("common.ok")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}
