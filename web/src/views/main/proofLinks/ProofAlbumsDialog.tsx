// "Albums sent to clients": each album's state and link, resuming, updating
// from the client, the last result, trimming hearts and deleting links.
// Calls that touch items go under the key the dialog was opened with.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ProofClient } from "./proofClient";
import type { ProofAlbumListEntry, ProofUpdateReply } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import { formatDateTime } from "../model/format";
import { formatCount } from "../model/location";
import { useAlive } from "../common/useAlive";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { ProofReport, type MarkedKind } from "./ProofReport";
import { ProofTrim } from "./ProofTrim";
import { clientMessage, proofErrorText, proofUpdateErrorText, rowButtons, statusLabelKey } from "../model/proofModel";

export interface ProofAlbumsProps {
  client: ProofClient;
  onClose: () => void;
  toast: (text: string) => void;
  onCopy: (text: string) => void;
  onResumed: (albumId: number, count: number) => void;
  onShowMarked?: (album: ProofAlbumListEntry, kind: MarkedKind) => void;
}

type View =
  | { kind: "list" }
  | { kind: "report"; album: ProofAlbumListEntry; result: ProofUpdateReply; seq: number }
  | { kind: "delete"; album: ProofAlbumListEntry }
  | { kind: "trim"; album: ProofAlbumListEntry };

export default function ProofAlbumsDialog(p: ProofAlbumsProps) {
  const { client } = p;
  const t = useTranslate();
  const [albums, setAlbums] = useState<ProofAlbumListEntry[] | null>(null);
  const [view, setView] = useState<View>({ kind: "list" });
  const [running, setRunning] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const alive = useAlive();

  const reload = useCallback(() => {
    client.albums().then(
      (a) => alive.current && setAlbums(a),
      (e: unknown) => alive.current && setError(proofErrorText(e, t)),
    );
  }, [client, t, alive]);
  useEffect(reload, [reload]);

  const run = <R,>(album: ProofAlbumListEntry, call: () => Promise<R>, then: (r: R) => void, failure = proofErrorText) => {
    setRunning(album.id);
    setError(null);
    call().then(
      (r) => {
        if (!alive.current) return;
        setRunning(null);
        then(r);
      },
      (e: unknown) => {
        if (!alive.current) return;
        setRunning(null);
        setError(failure(e, t));
      },
    );
  };

  const title =
    view.kind === "trim" ? t("proof.trim.title", { title: view.album.title }) : view.kind === "report" ? t("proof.updateTitle") : t("proof.albums");

  let body;
  if (view.kind === "trim") {
    body = <ProofTrim calls={client} albumId={view.album.id} toast={p.toast} onBack={() => setView({ kind: "list" })} onClose={p.onClose} />;
  } else if (view.kind === "delete") {
    const a = view.album;
    body = (
      <>
        <p className="sb-dialog-text">{t("proof.deleteConfirm", { title: a.title })}</p>
        <p className="dlg-muted">{t("proof.deleteHint")}</p>
        {error !== null && <p className="dlg-error">{error}</p>}
        <DialogButtons>
          <button type="button" onClick={() => setView({ kind: "list" })}>
            {t("common.cancel")}
          </button>
          <button
            type="button"
            className="danger"
            disabled={running !== null}
            onClick={() =>
              run(a, () => client.proof_delete_album({ albumId: a.id }), (note) => {
                p.toast(t(note === "proof-deleted-here-only" ? "proof.deletedHereOnly" : "proof.deleted"));
                setView({ kind: "list" });
                reload();
              })
            }
          >
            {t("proof.delete")}
          </button>
        </DialogButtons>
      </>
    );
  } else if (view.kind === "report") {
    const a = view.album;
    body = (
      <>
        <ProofReport
          key={view.seq}
          result={view.result}
          resolve={(ids) => client.proof_resolve_conflicts({ albumId: a.id, itemIds: ids })}
          toast={p.toast}
          onTrim={() => setView({ kind: "trim", album: a })}
          onShowMarked={p.onShowMarked ? (kind) => p.onShowMarked?.(a, kind) : undefined}
        />
        {error !== null && <p className="dlg-error">{error}</p>}
        <DialogButtons>
          <button type="button" onClick={() => setView({ kind: "list" })}>
            {t("proof.backToList")}
          </button>
          <button type="button" className="primary" onClick={p.onClose}>
            {t("common.ok")}
          </button>
        </DialogButtons>
      </>
    );
  } else {
    body = (
      <>
        {albums === null ? (
          <p className="dlg-muted">…</p>
        ) : albums.length === 0 ? (
          <p className="dlg-muted">{t("proof.albumsNone")}</p>
        ) : (
          <ul className="proof-rows" data-testid="proof-albums">
            {albums.map((a) => (
              <AlbumRow
                key={a.id}
                album={a}
                running={running === a.id}
                onCopy={() => {
                  p.onCopy(clientMessage(a.url ?? "", a.accessCode, t));
                }}
                onUpdate={() =>
                  run(
                    a,
                    () => client.proof_update({ albumId: a.id }),
                    (result) => {
                      setView({ kind: "report", album: a, result, seq: ++seq.current });
                      reload();
                    },
                    proofUpdateErrorText,
                  )
                }
                onLast={() =>
                  run(a, () => client.proof_last_report({ albumId: a.id }), (report) => {
                    if (report) setView({ kind: "report", album: a, result: { report, livePicked: report.pickedCount, liveClients: 0, lastActivityAt: null, tier: null }, seq: ++seq.current });
                  })
                }
                onResume={() =>
                  run(a, () => client.proof_retry_failed({ albumId: a.id }), () => {
                    p.onResumed(a.id, a.photoCount);
                    reload();
                  })
                }
                onTrim={() => setView({ kind: "trim", album: a })}
                onDelete={() => setView({ kind: "delete", album: a })}
              />
            ))}
          </ul>
        )}
        {error !== null && (
          <p className="dlg-error" data-testid="proof-albums-error">
            {error}
          </p>
        )}
        <DialogButtons>
          <button type="button" className="primary" onClick={p.onClose}>
            {t("common.ok")}
          </button>
        </DialogButtons>
      </>
    );
  }

  return (
    <DialogFrame title={title} width={620} onClose={p.onClose} busy={running !== null} className="dlg proof-albums">
      {body}
    </DialogFrame>
  );
}

interface RowProps {
  album: ProofAlbumListEntry;
  running: boolean;
  onCopy: () => void;
  onUpdate: () => void;
  onLast: () => void;
  onResume: () => void;
  onTrim: () => void;
  onDelete: () => void;
}

function AlbumRow({ album: a, running, ...on }: RowProps) {
  const t = useTranslate();
  const b = rowButtons(a);
  const sub = [t(statusLabelKey(a)), t("proof.photosCount", { ready: formatCount(a.readyCount), total: formatCount(a.photoCount) }), formatDateTime(a.createdMs)];
  if (a.lastSyncMs != null && a.lastSeq > 0) sub.push(t("proof.lastSync", { date: formatDateTime(a.lastSyncMs), seq: a.lastSeq }));
  if (a.zoomFailedCount > 0) sub.push(t("proof.zoomFailedCount", { n: formatCount(a.zoomFailedCount) }));
  return (
    <li data-testid="proof-album">
      <b>{a.title}</b>
      <span className="dlg-muted">{sub.join(" · ")}</span>
      {a.url && (
        <span className="dlg-muted">
          {a.url}
          {a.accessCode ? ` · ${t("proof.code")}: ${a.accessCode}` : ""}
        </span>
      )}
      <span className="proof-buttons">
        {b.copy && (
          <button type="button" disabled={running} title={t("proof.copyMessage")} onClick={on.onCopy}>
            {t("drive.copyLink")}
          </button>
        )}
        {b.trim && (
          <button type="button" disabled={running} onClick={on.onTrim}>
            {t("proof.trim.button")}
          </button>
        )}
        {b.lastResult && (
          <button type="button" disabled={running} onClick={on.onLast}>
            {t("proof.lastReport")}
          </button>
        )}
        {b.resume && (
          <button type="button" disabled={running} onClick={on.onResume}>
            {t("proof.resume")}
          </button>
        )}
        {b.update && (
          <button type="button" className="primary" disabled={running} title={t("proof.updateHint")} onClick={on.onUpdate}>
            {running ? "…" : t("proof.update")}
          </button>
        )}
        {b.remove && (
          <button type="button" disabled={running} onClick={on.onDelete}>
            {t("proof.delete")}
          </button>
        )}
      </span>
    </li>
  );
}
