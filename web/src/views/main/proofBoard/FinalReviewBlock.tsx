// Under a board row: the client's review of the finished photos. Change
// requests per photo with their regions and versions, the chat, the approval
// and its reopening. Everything the client wrote is shown as text.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { thumbUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { proofErrorText, proofReadErrorText } from "../model/proofModel";
import type { FinalLogEntry, FinalSummary, Message, MessageList, StudioFinalPhotoView, StudioFinalView } from "../../../api/generated/commands";
import type { FinalsClient } from "./finalsClient";
import { chatLines, dayMonthTime, digestText, hhmm, MESSAGE_MAX, reviewTallies, timeline } from "./finalsModel";
import "./proofing.css";

export interface ReviewBlockProps {
  albumId: number;
  state: StudioFinalView;
  client: FinalsClient;
  /** Opens the send dialog for the edited photos. */
  onSendEdited: () => void;
  /** Something changed on the server: the board reads its finals again. */
  onChanged: () => void;
  toast: (text: string) => void;
  now?: () => number;
}

/** The summary, again whenever the window gains focus: files exported meanwhile show up as edited. */
function useFocusedSummary(albumId: number, key: string, client: Pick<FinalsClient, "proof_final_summary">): FinalSummary | null {
  const [summary, setSummary] = useState<FinalSummary | null>(null);
  const running = useRef(false);
  const live = useRef(true);
  const read = useCallback(() => {
    if (running.current) return;
    running.current = true;
    client
      .proof_final_summary({ albumId: albumId })
      .then(
        (s) => live.current && setSummary(s),
        () => {},
      )
      .finally(() => (running.current = false));
  }, [albumId, client]);
  useEffect(() => {
    live.current = true;
    read();
    window.addEventListener("focus", read);
    return () => {
      live.current = false;
      window.removeEventListener("focus", read);
    };
  }, [read, key]);
  return summary;
}

export default function FinalReviewBlock(p: ReviewBlockProps) {
  const t = useTranslate();
  const { albumId, state, client } = p;
  const now = (p.now ?? Date.now)();
  const changeKey = `${state.round}|${state.approvedAt ?? ""}`;
  const summary = useFocusedSummary(albumId, changeKey, client);
  const [log, setLog] = useState<FinalLogEntry[]>([]);
  const [reopening, setReopening] = useState(false);
  const [evidence, setEvidence] = useState<{ photo: StudioFinalPhotoView; version: number } | null>(null);

  useEffect(() => {
    let live = true;
    client.proof_final_log({ albumId: albumId }).then(
      (l) => live && setLog(l),
      () => live && setLog([]),
    );
    return () => {
      live = false;
    };
  }, [albumId, client, changeKey]);

  const approved = !!state.approvedAt;
  const edited = summary?.changed ?? [];
  const editedIds = new Set(edited.map((c) => c.itemId));
  const requests = state.photos.filter((ph) => ph.state === "changes");
  const c = reviewTallies(state);

  const reopen = () => {
    setReopening(true);
    client.proof_final_reopen({ albumId: albumId }).then(
      () => {
        setReopening(false);
        p.toast(t("final.reopened"));
        p.onChanged();
      },
      (e: unknown) => {
        setReopening(false);
        p.toast(proofErrorText(e, t));
      },
    );
  };

  return (
    <div className="cf-block" data-testid="final-review">
      <div className="cf-counts">
        <b>{t("final.total", { n: c.total })}</b>
        <span>
          <i className="cf-dot ok" />
          {t("final.cntOk", { n: c.ok })}
        </span>
        <span>
          <i className="cf-dot changes" />
          {t("final.cntChanges", { n: c.changes })}
        </span>
        <span>
          <i className="cf-dot updated" />
          {t("final.cntUpdated", { n: c.updated })}
        </span>
        <span>
          <i className="cf-dot none" />
          {t("final.cntNone", { n: c.none })}
        </span>
      </div>
      {approved && state.approvedAt && (
        <div className="cf-approved">
          {t("final.approved", { date: dayMonthTime(state.approvedAt) })}
          {state.approvalDigest && (
            <>
              {" · "}
              {t("final.digest")} <code data-testid="final-digest">{digestText(state.approvalDigest)}</code>
            </>
          )}{" "}
          <button type="button" disabled={reopening} onClick={reopen}>
            {t("final.reopen")}
          </button>
        </div>
      )}
      {edited.length > 0 && (
        <div className="cf-edited">
          {t("final.edited", { n: edited.length })}
          <ul>
            {edited.map((f) => (
              <li key={f.itemId}>{f.mtimeMs ? t("final.editedAt", { name: f.fileName, time: hhmm(f.mtimeMs) }) : f.fileName}</li>
            ))}
          </ul>
          <button type="button" className="primary" disabled={approved} title={approved ? t("final.sendLocked") : undefined} onClick={p.onSendEdited}>
            {t("final.sendEdited")}
          </button>
        </div>
      )}
      <div className="cf-cols">
        <div>
          <h4>{t("final.requests")}</h4>
          {requests.length === 0 && <p className="dlg-muted">{t("final.requestsNone")}</p>}
          {requests.map((ph) => (
            <RequestPhoto key={ph.photoId} photo={ph} approved={approved} log={log} editedLocally={ph.quarnItemId != null && editedIds.has(ph.quarnItemId)} editedAt={edited.find((f) => f.itemId === ph.quarnItemId)?.mtimeMs ?? null} onEvidence={(version) => setEvidence({ photo: ph, version })} />
          ))}
        </div>
        <Chat albumId={albumId} client={client} state={state} now={now} toast={p.toast} onRead={p.onChanged} />
      </div>
      {evidence && <EvidenceViewer albumId={albumId} photo={evidence.photo} version={evidence.version} client={client} onClose={() => setEvidence(null)} />}
    </div>
  );
}

/**
 * `approved`: the client approved the finals as a whole, so a change once asked for is no
 * longer asked; the photo keeps its request and its history, marked as the tallies count it.
 */
function RequestPhoto({ photo, approved, log, editedLocally, editedAt, onEvidence }: { photo: StudioFinalPhotoView; approved: boolean; log: FinalLogEntry[]; editedLocally: boolean; editedAt: number | null; onEvidence: (version: number) => void }) {
  const t = useTranslate();
  const review = photo.latestReview;
  const regions = review?.regions ?? [];
  const lines = timeline(photo, log, t);
  return (
    <div className="cf-photo" data-testid="final-photo">
      <div className="cf-thumb">
        {photo.quarnItemId != null && <img src={thumbUrl(photo.quarnItemId, 256, 0)} alt="" loading="lazy" />}
        {regions.map((r, i) => (
          <span
            key={i}
            className={`cf-ring${r.shape === "rect" ? " rect" : ""}`}
            style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.w * 100}%`, height: `${r.h * 100}%` }}
          >
            {i + 1}
          </span>
        ))}
      </div>
      <div>
        <div>
          <b>{photo.fileName}</b> <span className="dlg-muted">{photo.relDir || t("final.dirRoot")}</span> <span className="pill">{t(approved ? "final.pillApproved" : "final.stChanges")}</span>
          {editedLocally && <span className="pill">{t("final.stEditedLocal")}</span>} <span className="dlg-muted">{t("final.version", { n: photo.version })}</span>
        </div>
        {review?.note && <div className="pg-note">“{review.note}”</div>}
        {regions.some((r) => r.note) && (
          <ol className="cf-region-notes">
            {regions.map((r, i) => (r.note ? <li key={i} value={i + 1}>{r.note}</li> : null))}
          </ol>
        )}
        <ul className="cf-tl">
          {lines.map((l) => (
            <li key={l.id} className={l.request ? "req" : undefined}>
              <span className="dlg-muted">{dayMonthTime(l.at)}</span>{" "}
              {l.mark &&
                (l.mark.evidence ? (
                  <button type="button" className="link" title={t("final.evidenceOpen")} onClick={() => onEvidence(l.mark!.version)}>
                    V{l.mark.version}
                  </button>
                ) : (
                  <span>V{l.mark.version}</span>
                ))}{" "}
              {l.text}
            </li>
          ))}
          {editedLocally && editedAt && (
            <li>
              <span className="dlg-muted">{dayMonthTime(editedAt)}</span> V{photo.version + 1} {t("final.tlLocal")}
            </li>
          )}
        </ul>
      </div>
    </div>
  );
}

function Chat({ albumId, client, state, now, toast, onRead }: { albumId: number; client: FinalsClient; state: StudioFinalView; now: number; toast: (text: string) => void; onRead: () => void }) {
  const t = useTranslate();
  const [data, setData] = useState<MessageList>({ messages: [], more: false, unread: 0 });
  // Until a list has come, the chat is not known to be empty: "reading", or why it could not be read.
  const [unknown, setUnknown] = useState<{ error: string | null } | null>({ error: null });
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const list = useRef<HTMLDivElement | null>(null);
  // Sent here since the last list came: a list asked for before the send does not hold them.
  const sent = useRef<Message[]>([]);
  const loaded = useRef<number | null>(null);
  // The last message marked read: the board's reread brings a new state, which must not mark it again.
  const marked = useRef<string | null>(null);
  const readRef = useRef(onRead);
  const mounted = useRef(true);
  // The first message that was new when it came: once marked read the service counts none, and the
  // divider must not move from under the reader while the board rereads.
  const [firstNew, setFirstNew] = useState<{ albumId: number; id: string } | null>(null);
  useEffect(() => {
    readRef.current = onRead;
  });
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    const first = loaded.current !== albumId;
    if (first) {
      sent.current = [];
      setUnknown({ error: null });
    }
    client.proof_messages({ albumId: albumId }).then(
      (m) => {
        if (!live) return;
        loaded.current = albumId;
        setUnknown(null);
        const have = new Set(m.messages.map((x) => x.id));
        sent.current = sent.current.filter((x) => !have.has(x.id));
        setData({ ...m, messages: [...m.messages, ...sent.current] });
        const last = m.messages.at(-1);
        const unread = m.unread ?? 0;
        if (unread > 0) {
          const fromClient = m.messages.filter((x) => x.kind === "message" && x.author === "client");
          const at = fromClient[Math.max(0, fromClient.length - unread)];
          if (at) setFirstNew({ albumId, id: at.id });
        } else if (first) setFirstNew(null);
        if (unread > 0 && last && marked.current !== `${albumId}:${last.id}`) {
          marked.current = `${albumId}:${last.id}`;
          // The board's unread count comes from the final state: it is read again once the service knows.
          client.proof_mark_read({ albumId: albumId, upTo: last.id }).then(
            () => mounted.current && readRef.current(),
            () => {
              marked.current = null;
            },
          );
        }
      },
      // A failed reread keeps what is shown.
      (e: unknown) => {
        if (!live || !first) return;
        setData({ messages: [], more: false, unread: 0 });
        setUnknown({ error: proofReadErrorText(e, t) });
      },
    );
    return () => {
      live = false;
    };
    // Each answer of the final state is a new record: the board asks again when finals news comes, a client's message among it.
  }, [albumId, client, state, t]);

  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [data]);

  const send = () => {
    const body = text.trim();
    if (body === "" || sending) return;
    setSending(true);
    client.proof_post_message({ albumId: albumId, text: body, photoId: null }).then(
      (m) => {
        setSending(false);
        setText("");
        sent.current.push(m);
        // A reread may have brought it already.
        setData((d) => (d.messages.some((x) => x.id === m.id) ? d : { ...d, messages: [...d.messages, m] }));
      },
      (e: unknown) => {
        setSending(false);
        toast(proofErrorText(e, t));
      },
    );
  };

  const keptFrom = firstNew?.albumId === albumId ? data.messages.findIndex((x) => x.id === firstNew.id) : -1;
  const kept = keptFrom < 0 ? 0 : data.messages.slice(keptFrom).filter((x) => x.kind === "message" && x.author === "client").length;
  const lines = chatLines(data.messages, Math.max(data.unread ?? 0, kept), now, t);
  const byPhoto = new Map(state.photos.map((ph) => [ph.photoId, ph]));
  return (
    <div>
      <h4>{t("final.chat")}</h4>
      <div className="cf-chat" ref={list} data-testid="final-chat">
        {lines.length === 0 && unknown === null && <p className="dlg-muted">{t("final.chatEmpty")}</p>}
        {lines.length === 0 && unknown !== null && (
          <p className="dlg-muted" data-testid="final-chat-unknown">
            {unknown.error === null ? t("final.chatReading") : t("final.chatUnread", { error: unknown.error })}
            {unknown.error !== null && state.unread > 0 && ` ${t("final.chatWaiting", { n: state.unread })}`}
          </p>
        )}
        {lines.map((l) => {
          if (l.kind === "day") return <div key={l.key} className="cf-day">{l.text}</div>;
          if (l.kind === "new") return <div key={l.key} className="cf-new" data-testid="final-new">{t("final.newMsgs")}</div>;
          const m = l.msg;
          const ph = m.photoId ? byPhoto.get(m.photoId) : undefined;
          return (
            <div key={l.key} className={`cf-msg ${m.author === "studio" ? "studio" : "client"}`}>
              {m.author === "client" && m.by && <div className="cf-by">{m.by}</div>}
              {ph && (
                <div className="cf-about">
                  {ph.quarnItemId != null && <img src={thumbUrl(ph.quarnItemId, 64, 0)} alt="" />}
                  {t("final.onPhoto", { name: ph.fileName })}
                </div>
              )}
              <div>{m.text}</div>
              <div className="dlg-muted">{hhmm(m.at)}</div>
            </div>
          );
        })}
      </div>
      <div className="cf-compose">
        <input
          type="text"
          maxLength={MESSAGE_MAX}
          value={text}
          placeholder={t("final.msgPlaceholder")}
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        <button type="button" disabled={text.trim() === "" || sending} onClick={send}>
          {t("final.msgSend")}
        </button>
      </div>
    </div>
  );
}

/** The grid image the client saw for an older version, through an object address released on close. */
export function EvidenceViewer({ albumId, photo, version, client, onClose, urls = URL }: { albumId: number; photo: StudioFinalPhotoView; version: number; client: Pick<FinalsClient, "evidence">; onClose: () => void; urls?: Pick<typeof URL, "createObjectURL" | "revokeObjectURL"> }) {
  const t = useTranslate();
  const [src, setSrc] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    client.evidence(albumId, photo.photoId, version).then(
      (blob) => {
        const url = urls.createObjectURL(blob);
        if (!live) return urls.revokeObjectURL(url);
        made = url;
        setSrc(url);
      },
      (e: unknown) => live && setError(proofErrorText(e, t)),
    );
    return () => {
      live = false;
      if (made) urls.revokeObjectURL(made);
    };
    // The translate function is stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [albumId, photo.photoId, version, client, urls]);
  // Over the page, not inside the board row that opened it: a row is drawn in a box of its own
  // (its content skipped while out of sight), which would cut the dialog off at its edges.
  return createPortal(
    <DialogFrame title={t("final.evidenceTitle", { name: photo.fileName, v: version })} width={460} onClose={onClose} className="dlg cf-evidence">
      {src === null && error === null && <p className="dlg-muted">{t("final.counting")}</p>}
      {src !== null && <img src={src} alt="" />}
      {error !== null && <p className="pg-error">{error}</p>}
      <p className="dlg-muted">{t("final.evidenceHint", { v: version })}</p>
      <DialogButtons>
        <button type="button" className="primary" onClick={onClose}>
          {t("final.close")}
        </button>
      </DialogButtons>
    </DialogFrame>,
    document.body,
  );
}
