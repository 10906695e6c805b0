// An AI agent on this computer asks to change the library; the back end holds
// the request until the user answers here or its time runs out. Mounted once
// in the main window, shown only while a request waits.
import { useCallback, useEffect, useRef, useState } from "react";
import * as plain from "../../../api/generated/plain";
import { onAiConfirm, onAiConfirmClosed, onAiEditDone, type AiEditPreview, type PendingAiRequest } from "../../../api";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate, useTranslate } from "../../../i18n";
import { inShell } from "../../../shell/bridge";
import { subscribeAll } from "../common/subscribeAll";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import "./aiEdit.css";

type T = (key: string, params?: Record<string, string | number>) => string;

/** "Allow" stays off this long after a request is shown, so a key pressed for something else cannot approve it. */
export const ALLOW_DELAY_MS = 1000;

/** The action line of the preview. */
export function aiEditActionText(p: AiEditPreview, t: T): string {
  const n = p.count;
  const tags = p.tags.map((tag) => `“${tag}”`).join(", ");
  switch (p.op) {
    case "addTags":
      return t("aiEdit.addTags", { tags, n });
    case "removeTags":
      return t("aiEdit.removeTags", { tags, n });
    case "setRating":
      return p.rating ? t("aiEdit.setRating", { stars: p.rating, n }) : t("aiEdit.clearRating", { n });
    case "setColorLabel":
      return p.label ? t("aiEdit.setLabel", { color: t(`color.${p.label}`), n }) : t("aiEdit.clearLabel", { n });
    case "addToFolder":
      return t("aiEdit.addToFolder", { folder: p.folder ?? "", n });
    case "removeFromFolder":
      return t("aiEdit.removeFromFolder", { folder: p.folder ?? "", n });
    default:
      return p.op;
  }
}

/** Whole seconds until the back end gives up, rounded up, never below 0. */
export function secondsLeft(expiresAtMs: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAtMs - now) / 1000));
}

export function AiEditDialog({ request, onAnswer }: { request: PendingAiRequest; onAnswer: (approve: boolean) => void }) {
  const t = useTranslate();
  // Keyed by the request's id, so a new request starts afresh.
  const [now, setNow] = useState(() => Date.now());
  const [allowReady, setAllowReady] = useState(false);

  useEffect(() => {
    const h = setTimeout(() => setAllowReady(true), ALLOW_DELAY_MS);
    return () => clearTimeout(h);
  }, []);
  useEffect(() => {
    const h = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(h);
  }, []);

  const decline = useCallback(() => onAnswer(false), [onAnswer]);
  const p = request.preview;
  const more = p.count - p.names.length;
  return (
    <DialogFrame title={t("aiEdit.title")} width={440} onClose={decline} className="ai-edit-dialog">
      <p className="sb-dialog-text ai-edit-action">{aiEditActionText(p, t)}</p>
      {(p.names.length > 0 || more > 0) && (
        <ul className="ai-edit-names">
          {p.names.map((name, i) => (
            <li key={i}>{name}</li>
          ))}
          {more > 0 && <li className="ai-edit-more">{t("aiEdit.more", { n: more })}</li>}
        </ul>
      )}
      <p className="sb-dialog-text">{t("aiEdit.library", { name: p.library })}</p>
      <p className="sb-dialog-text">{t("aiEdit.safe")}</p>
      <p className="sb-dialog-text ai-edit-warning">{t("aiEdit.onlyIfAsked")}</p>
      <DialogButtons className="ai-edit-footer">
        <span className="ai-edit-timer">{t("aiEdit.timer", { s: secondsLeft(request.expiresAtMs, now) })}</span>
        <button type="button" className="ai-edit-decline" autoFocus onClick={decline}>
          {t("aiEdit.decline")}
        </button>
        <button type="button" className="primary ai-edit-allow" disabled={!allowReady} onClick={() => onAnswer(true)}>
          {t("aiEdit.allow")}
        </button>
      </DialogButtons>
    </DialogFrame>
  );
}

/**
 * The waiting request, from the back end's events and, at mount, its slot. An
 * allowed request is toasted once its edits are in the library.
 */
export function AiEditHost({ toast }: { toast: (text: string) => void }) {
  const [request, setRequest] = useState<PendingAiRequest | null>(null);
  const toastRef = useRef(toast);
  useEffect(() => {
    toastRef.current = toast;
  });

  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    const stop = subscribeAll([
      () => onAiConfirm((r) => setRequest(r)),
      () => onAiConfirmClosed((id) => setRequest((shown) => (shown && shown.id === id ? null : shown))),
      () => onAiEditDone((done) => toastRef.current(translate("aiEdit.done", { n: done.changed }))),
    ]);
    // A request that began before this window listened.
    afterFirstPictures()
      .then(() => (live ? plain.ai_confirm_pending() : null))
      .then((r) => {
        if (live && r) setRequest((shown) => shown ?? r);
      })
      .catch(() => {});
    return () => {
      live = false;
      stop();
    };
  }, []);

  const answer = useCallback(
    (approve: boolean) => {
      if (!request) return;
      const id = request.id;
      setRequest(null);
      // The back end refuses by itself once the time has run out.
      plain.ai_confirm_answer({ id, approve }).catch(() => {});
    },
    [request],
  );

  if (!request) return null;
  return <AiEditDialog key={request.id} request={request} onAnswer={answer} />;
}
