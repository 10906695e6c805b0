// "Send finished photos for review": counts what is new or edited in the
// album's finished folder, sends it, then gives the message for the client.
import { useEffect, useState } from "react";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { clientMessage, proofErrorText } from "../model/proofModel";
import type { FinalProgress, FinalSummary } from "../../../api/generated/commands";
import type { FinalsClient } from "./finalsClient";
import { countSentence, resultText, sendParts, splitPath } from "./finalsModel";

export interface FinalSendProps {
  albumId: number;
  albumTitle: string;
  /** The album's client link and code, when it has a link. */
  link: string | null;
  code: string | null;
  client: Pick<FinalsClient, "proof_final_summary" | "proof_final_send" | "onProgress">;
  onClose: () => void;
  toast: (text: string) => void;
  onOpenLink: (url: string) => void;
  onCopy: (text: string) => void;
  onReveal: (path: string) => void;
  /** The album's finals changed: the board reads them again. */
  onSent?: () => void;
}

const FINAL_FOLDER = "final.dirRoot";

export default function FinalSendDialog(p: FinalSendProps) {
  const t = useTranslate();
  const [summary, setSummary] = useState<FinalSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [progress, setProgress] = useState<FinalProgress | null>(null);
  const [tell, setTell] = useState<{ result: string; message: string } | null>(null);
  const { client, albumId } = p;

  useEffect(() => {
    let live = true;
    client.proof_final_summary({ albumId: albumId }).then(
      (s) => live && setSummary(s),
      (e: unknown) => live && setError(proofErrorText(e, t)),
    );
    let stop: (() => void) | null = null;
    client
      .onProgress((x) => {
        if (live && x.albumId === albumId) setProgress(x);
      })
      .then(
        (s) => (live ? (stop = s) : s()),
        () => {},
      );
    return () => {
      live = false;
      stop?.();
    };
    // The translate function is stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, albumId]);

  const parts = summary ? sendParts(summary) : 0;
  const send = () => {
    if (!summary || parts === 0 || sending) return;
    setSending(true);
    setError(null);
    setProgress(null);
    client.proof_final_send({ albumId: albumId }).then(
      (r) => {
        setSending(false);
        p.onSent?.();
        const text = resultText(r, t);
        if (!p.link || r.sent === 0) {
          p.toast(text);
          p.onClose();
          return;
        }
        const message = summary.changedCount > 0 ? clientMessage(p.link, p.code, t, "fixed", summary.changedCount || r.sent) : clientMessage(p.link, p.code, t, "final");
        setTell({ result: text, message });
      },
      (e: unknown) => {
        setSending(false);
        setError(proofErrorText(e, t));
      },
    );
  };

  if (tell)
    return (
      <DialogFrame title={t("final.tellTitle")} width={460} onClose={p.onClose} className="dlg cf-tell">
        <p className="sb-dialog-text" data-testid="final-result">
          ✓ {tell.result}
        </p>
        <p className="sb-dialog-text">{t("final.tellHow")}</p>
        <textarea className="sb-dialog-field cf-message" rows={3} readOnly value={tell.message} onFocus={(e) => e.currentTarget.select()} />
        <p className="dlg-muted">{t("final.tellSameLink")}</p>
        <DialogButtons>
          <button type="button" onClick={() => p.link && p.onOpenLink(p.link)}>
            {t("final.openClient")}
          </button>
          <button type="button" onClick={p.onClose}>
            {t("final.close")}
          </button>
          <button type="button" className="primary" onClick={() => p.onCopy(tell.message)}>
            {t("proof.copyMessage")}
          </button>
        </DialogButtons>
      </DialogFrame>
    );

  const folderName = summary?.suggested ? splitPath(summary.suggested) : null;
  return (
    <DialogFrame title={t("final.title")} width={440} onClose={p.onClose} busy={sending} className="dlg cf-send">
      <p className="sb-dialog-text">{t("final.album", { name: p.albumTitle })}</p>
      {!summary && error === null && <p className="dlg-muted">{t("final.counting")}</p>}
      {summary && summary.total === 0 && <p className="sb-dialog-text">{t("final.none")}</p>}
      {summary && summary.total > 0 && (
        <>
          <p className="sb-dialog-text" data-testid="final-count">
            {countSentence(summary, t)}
          </p>
          <ul className="cf-dirs">
            {summary.byDir.map((d) => (
              <li key={d.dir}>
                {d.dir === "" ? t(FINAL_FOLDER) : `${t(FINAL_FOLDER)} / ${d.dir}`}: {d.count}
              </li>
            ))}
          </ul>
          {summary.unmatched > 0 && <p className="dlg-muted">{t("final.unmatched", { n: summary.unmatched })}</p>}
        </>
      )}
      {summary && summary.foreignCount > 0 && <ForeignFiles summary={summary} />}
      {summary && summary.roots.length > 0 && (
        <div className="cf-roots">
          <p className="dlg-muted">{t("final.folderAt")}</p>
          {summary.roots.map((r) => (
            <div key={r} className="cf-root">
              <code>{r}</code>{" "}
              <button type="button" className="link" onClick={() => p.onReveal(r)}>
                {t("m.reveal")}
              </button>
            </div>
          ))}
        </div>
      )}
      {summary && summary.roots.length === 0 && (
        // The folder keeps its one name in every language: say which it is before saying it is missing.
        <p className="dlg-muted" data-testid="final-looks">
          {t("final.folderLooks", { name: folderName?.name ?? t(FINAL_FOLDER) })}
        </p>
      )}
      {summary && summary.roots.length === 0 && folderName && (
        <div className="cf-roots" data-testid="final-missing">
          <p className="sb-dialog-text">{t("final.folderMissing", { name: folderName.name })}</p>
          <div className="cf-root">
            <code>{folderName.parent}</code>{" "}
            <button type="button" className="link" onClick={() => p.onReveal(folderName.parent)}>
              {t("m.reveal")}
            </button>
          </div>
          <p className="dlg-muted">{t("final.folderHow", { name: folderName.name })}</p>
        </div>
      )}
      {summary && summary.settlingCount > 0 && <p className="dlg-muted">{t("final.settling", { n: summary.settlingCount })}</p>}
      {summary && summary.total > 0 && parts === 0 && <p className="dlg-muted">{t("final.err.nothing")}</p>}
      {summary && summary.total > 0 && <p className="dlg-muted">{t(summary.hasCode ? "final.reuseLink" : "final.reuseLinkNoCode")}</p>}
      {error !== null && (
        <p className="pg-error" role="alert">
          {error}
        </p>
      )}
      <DialogButtons>
        <button type="button" onClick={p.onClose} disabled={sending}>
          {t("common.cancel")}
        </button>
        <button type="button" className="primary" data-testid="final-send" disabled={!summary || parts === 0 || sending} onClick={send}>
          {sending ? (progress ? t("final.sendingOf", { done: progress.done, total: progress.total }) : t("final.sending")) : t("final.send")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}

const FOREIGN_SHOWN = 5;

/** The files of the folder named after photos of other albums: left out, and whose they are. */
function ForeignFiles({ summary }: { summary: FinalSummary }) {
  const t = useTranslate();
  const shown = summary.foreign.slice(0, FOREIGN_SHOWN);
  const rest = summary.foreignCount - shown.length;
  const fileOf = (f: FinalSummary["foreign"][number]) => (f.relDir === "" ? f.fileName : `${f.relDir}/${f.fileName}`);
  return (
    <div className="cf-foreign" data-testid="final-foreign">
      <p className="sb-dialog-text">{t("final.foreign", { n: summary.foreignCount })}</p>
      <ul className="cf-dirs">
        {shown.map((f) => (
          <li key={fileOf(f)}>
            {f.album ? t("final.foreignOf", { file: fileOf(f), original: f.original, album: f.album }) : t("final.foreignOfOther", { file: fileOf(f), original: f.original })}
          </li>
        ))}
        {rest > 0 && <li>{t("final.foreignMore", { n: rest })}</li>}
      </ul>
    </div>
  );
}
