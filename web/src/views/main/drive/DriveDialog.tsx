// The upload dialog: the Drive folder's name, originals or small JPGs, who may
// view, and what would be sent. Every call goes under the library key the
// dialog was opened with, so a library switch meanwhile is refused by the back end.
import { useEffect, useRef, useState } from "react";
import type { DriveClient, DriveStatus, DriveSummary } from "../../../api/drive";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { accountGate } from "../common/AccountGate";
import { useAlive } from "../common/useAlive";
import { formatCount } from "../model/location";
import {
  DEFAULT_EDGE,
  DEFAULT_QUALITY,
  EDGE_MAX,
  EDGE_MIN,
  NAME_MAX,
  ROOT_FALLBACK,
  canUpload,
  driveErrorMessage,
  edgeValid,
  errorLine,
  formProblem,
  modeOf,
  qualityValid,
  splitEmails,
  summaryLine,
  trimWs,
  type ShareKind,
} from "../model/driveModel";
import "../common/dialogs.css";
import "./drive.css";

export interface DriveDialogProps {
  ids: number[];
  defaultName: string;
  /** The final album the photos are the finished files of, or null. */
  finalsAlbum: number | null;
  client: DriveClient;
  onClose: () => void;
  onOpenPrefs: () => void;
  /** Just before the request goes out. */
  onSend?: () => void;
  /** The upload runs; `count` is what the summary counted. */
  onStarted: (count: number) => void;
}

export default function DriveDialog(p: DriveDialogProps) {
  const { client, ids, finalsAlbum } = p;
  const t = useTranslate();
  const [status, setStatus] = useState<DriveStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [root, setRoot] = useState<string>("");
  // The answer with the finals choice it was asked for: blank while the current choice is asked.
  const [answered, setAnswered] = useState<{ withOriginals: boolean; summary: DriveSummary } | null>(null);
  const [name, setName] = useState(p.defaultName.slice(0, NAME_MAX));
  const [withOriginals, setWithOriginals] = useState(false);
  const [jpeg, setJpeg] = useState(false);
  const [edge, setEdge] = useState(String(DEFAULT_EDGE));
  const [quality, setQuality] = useState(String(DEFAULT_QUALITY));
  const [share, setShare] = useState<ShareKind>("anyone_with_link");
  const [emailsText, setEmailsText] = useState("");
  const [backendError, setBackendError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const alive = useAlive();

  useEffect(() => {
    client.drive_status().then(
      (s) => {
        if (!alive.current) return;
        setStatus(s);
        setRoot(s.rootFolderName);
        if (s.email)
          client.drive_folder_name().then(
            (n) => alive.current && setRoot(n),
            () => {},
          );
      },
      (e: unknown) => alive.current && setStatusError(driveErrorMessage(e, t)),
    );
    // The status is read once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client]);

  // Asked again on each finals choice; an answer to an older choice is dropped.
  const summaryGen = useRef(0);
  useEffect(() => {
    const gen = ++summaryGen.current;
    const finals = finalsAlbum === null ? null : { albumId: finalsAlbum, withOriginals };
    client.drive_summary({ ids, finals }).then(
      (s) => {
        if (alive.current && gen === summaryGen.current) setAnswered({ withOriginals, summary: s });
      },
      (e: unknown) => {
        if (alive.current && gen === summaryGen.current) setBackendError(driveErrorMessage(e, t));
      },
    );
    // `t` changes with the language only; the summary does not depend on it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, ids, finalsAlbum, withOriginals]);

  const summary = answered && answered.withOriginals === withOriginals ? answered.summary : null;
  const problem = formProblem(name, share, emailsText, t);
  const line = errorLine(backendError, problem, name, share, emailsText);
  const ok = canUpload({ status, summary, problem, jpeg, edge, quality, pending });

  const upload = () => {
    if (!ok || !summary) return;
    const count = summary.count;
    const shareArg = share === "emails" ? { kind: "emails" as const, emails: splitEmails(emailsText) } : { kind: "anyone_with_link" as const };
    const finals = finalsAlbum === null ? null : { albumId: finalsAlbum, withOriginals };
    setPending(true);
    setBackendError(null);
    p.onSend?.();
    client.drive_upload({ ids, folderName: trimWs(name), mode: modeOf(jpeg, edge, quality), share: shareArg, finals }).then(
      () => {
        if (!alive.current) return;
        p.onStarted(count);
        p.onClose();
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setBackendError(driveErrorMessage(e, t));
      },
    );
  };

  let body = accountGate({
    statusError,
    loading: status === null,
    need: status && (!status.configured || !status.email) ? { text: t(!status.configured ? "drive.notConfigured" : "drive.needSignIn"), testId: "drive-need" } : null,
    onClose: p.onClose,
    onOpenPrefs: p.onOpenPrefs,
  });
  if (body === null && status) {
    const edgeBad = jpeg && !edgeValid(edge);
    const qualityBad = jpeg && !qualityValid(quality);
    body = (
      <>
        <label className="dlg-field drive-field">
          <span>{t("drive.folderName")}</span>
          <input
            className="sb-dialog-field"
            autoFocus
            maxLength={NAME_MAX}
            value={name}
            aria-label={t("drive.folderName")}
            onChange={(e) => {
              setName(e.target.value);
              setBackendError(null);
            }}
          />
        </label>
        <p className="dlg-muted drive-hint">{t("drive.folderHint", { name: root || ROOT_FALLBACK })}</p>

        {finalsAlbum !== null && (
          <fieldset className="drive-group" data-testid="drive-finals">
            <legend>{t("drive.finals")}</legend>
            <label>
              <input type="radio" name="drive-finals" checked={!withOriginals} onChange={() => setWithOriginals(false)} />
              {t("drive.finalsOnly")}
            </label>
            <label>
              <input type="radio" name="drive-finals" checked={withOriginals} onChange={() => setWithOriginals(true)} />
              {t("drive.finalsWithOriginals")}
            </label>
            <p className="dlg-muted">{t("drive.finalsHint")}</p>
          </fieldset>
        )}

        <fieldset className="drive-group">
          <legend>{t("drive.type")}</legend>
          <label>
            <input type="radio" name="drive-type" checked={!jpeg} onChange={() => setJpeg(false)} />
            {t("drive.original")}
          </label>
          <label>
            <input type="radio" name="drive-type" checked={jpeg} onChange={() => setJpeg(true)} />
            {t("drive.jpeg")}
          </label>
          {jpeg && (
            <div className="drive-jpeg">
              <label>
                {t("drive.longEdge")}
                <input
                  type="number"
                  min={EDGE_MIN}
                  max={EDGE_MAX}
                  className={"ex-num" + (edgeBad ? " invalid" : "")}
                  aria-invalid={edgeBad}
                  aria-label={t("drive.longEdge")}
                  value={edge}
                  onChange={(e) => setEdge(e.target.value)}
                />
                px
              </label>
              <label>
                {t("drive.quality")}
                <input
                  type="number"
                  min={1}
                  max={100}
                  className={"ex-num" + (qualityBad ? " invalid" : "")}
                  aria-invalid={qualityBad}
                  aria-label={t("drive.quality")}
                  value={quality}
                  onChange={(e) => setQuality(e.target.value)}
                />
              </label>
            </div>
          )}
        </fieldset>

        <fieldset className="drive-group">
          <legend>{t("drive.access")}</legend>
          <label>
            <input type="radio" name="drive-share" checked={share === "anyone_with_link"} onChange={() => setShare("anyone_with_link")} />
            {t("drive.anyone")}
          </label>
          <label>
            <input type="radio" name="drive-share" checked={share === "emails"} onChange={() => setShare("emails")} />
            {t("drive.emails")}
          </label>
          {share === "emails" && (
            <textarea
              className="sb-dialog-field drive-emails"
              rows={3}
              aria-label={t("drive.emails")}
              placeholder={t("drive.emailsPlaceholder")}
              value={emailsText}
              onChange={(e) => {
                setEmailsText(e.target.value);
                setBackendError(null);
              }}
            />
          )}
        </fieldset>

        <p className="dlg-muted" data-testid="drive-summary">
          {summaryLine(summary, jpeg, t)}
        </p>
        {summary && summary.missing > 0 && <p className="dlg-muted">{t("drive.missing", { n: formatCount(summary.missing) })}</p>}
        {status.uploading && <p className="dlg-error">{t("drive.err.busy")}</p>}
        {summary && summary.count === 0 && <p className="dlg-error">{t("drive.noPhotos")}</p>}
        {line !== null && (
          <p className="dlg-error" data-testid="drive-error">
            {line}
          </p>
        )}
        <DialogButtons>
          <button type="button" onClick={p.onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="primary" disabled={!ok} onClick={upload}>
            {t("drive.upload")}
          </button>
        </DialogButtons>
      </>
    );
  }

  return (
    <DialogFrame title={t("drive.title")} width={460} onClose={p.onClose} className="dlg drive-dialog">
      {body}
    </DialogFrame>
  );
}
