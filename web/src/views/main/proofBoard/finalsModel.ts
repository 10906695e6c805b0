// The rules of the finished-photo views: the send dialog's sentences, the
// review block's digest, timeline and chat dividers.
import type { T } from "./activityRules";
import { countsOf } from "./boardModel";
import type { FinalCounts, FinalLogEntry, FinalSendResult, FinalSummary, Message, StudioFinalPhotoView, StudioFinalView } from "../../../api/generated/commands";

const EDITED_NAMES = 3;

/** What the send dialog says it will send. */
export function countSentence(s: FinalSummary, t: T): string {
  const parts = s.newCount + s.changedCount;
  if (parts === 0 || parts >= s.total) return t("final.count", { n: s.total });
  const texts: string[] = [];
  if (s.newCount > 0) texts.push(t("final.sendNew", { n: s.newCount }));
  if (s.changedCount > 0) texts.push(t("final.sendChanged", { n: s.changedCount }));
  let out = t("final.sendParts", { parts: texts.join(t("final.and")) });
  if (s.changed.length > 0) {
    const names = s.changed.slice(0, EDITED_NAMES).map((c) => c.fileName).join(", ");
    out += ` (${names}${s.changed.length > EDITED_NAMES ? "…" : ""})`;
  }
  return `${out}. ${t("final.restSent", { n: s.total })}`;
}

export const sendParts = (s: FinalSummary): number => s.newCount + s.changedCount;

/** The last part of a path and the folder that holds it. */
export function splitPath(path: string): { parent: string; name: string } {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  if (cut < 0) return { parent: "", name: trimmed };
  return { parent: cut === 0 ? "/" : trimmed.slice(0, cut), name: trimmed.slice(cut + 1) };
}

export function resultText(r: FinalSendResult, t: T): string {
  if (r.failed.length > 0) {
    const f = r.failed[0];
    return t("final.sentSome", { n: r.sent, m: r.failed.length, file: f.fileName, error: f.error });
  }
  return t("final.sent", { n: r.sent });
}

/** The approval code as people read it aloud: the first 8 characters, upper case, 4–4. */
export function digestText(digest: string): string {
  const up = digest.toUpperCase();
  if (up.length < 8) return up;
  return `${up.slice(0, 4)}-${up.slice(4, 8)}`;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function hhmm(at: number): string {
  const d = new Date(at);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function dayMonthTime(at: number): string {
  const d = new Date(at);
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)} ${hhmm(at)}`;
}

/**
 * The review block's tallies. The service keeps each photo's last verdict, so
 * after the client approved the whole delivery they would still show the
 * requests it answered: the approval counts every photo as approved.
 */
export function reviewTallies(state: Pick<StudioFinalView, "counts" | "approvedAt">): Required<FinalCounts> {
  const c = countsOf(state);
  return state.approvedAt ? { total: c.total, ok: c.total, changes: 0, updated: 0, none: 0 } : c;
}

export interface TimelineLine {
  id: string | number;
  at: number;
  text: string;
  request: boolean;
  /** "V" and a version, as a plain mark or (evidence) a button. */
  mark: { version: number; evidence: boolean } | null;
}

/** A photo's history in the review log, the texts without a kind of their own left out. */
export function timeline(photo: Pick<StudioFinalPhotoView, "photoId" | "version">, log: readonly FinalLogEntry[], t: T): TimelineLine[] {
  const out: TimelineLine[] = [];
  for (const e of log) {
    if (e.photoId !== photo.photoId) continue;
    if (e.kind === "final.round_sent") {
      const v = typeof e.version === "number" && e.version >= 1 ? e.version : null;
      out.push({
        id: e.id,
        at: e.at,
        text: t(v !== null && v > 1 ? "final.tlSent" : "final.tlSentFirst"),
        request: false,
        mark: { version: v ?? 1, evidence: v !== null && v < photo.version },
      });
    } else if (e.kind === "final.review") {
      if (e.verdict === "changes") {
        // Without areas the note stands in quotes, empty ones when the client wrote none.
        const regions = e.regions?.length ?? 0;
        const tail = regions > 0 ? t("final.tlRegions", { n: regions }) : `“${e.note ?? ""}”`;
        out.push({ id: e.id, at: e.at, text: `${t("final.tlChanges")} · ${tail}`, request: true, mark: null });
      } else out.push({ id: e.id, at: e.at, text: t("final.tlOk"), request: false, mark: null });
    }
  }
  return out;
}

export type ChatLine = { kind: "day"; key: string; text: string } | { kind: "new"; key: string } | { kind: "msg"; key: string; msg: Message };

const dayKey = (at: number) => {
  const d = new Date(at);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};

export function dayLabel(at: number, now: number, t: T): string {
  const yesterday = new Date(now);
  yesterday.setDate(yesterday.getDate() - 1);
  if (dayKey(at) === dayKey(now)) return t("final.today");
  if (dayKey(at) === dayKey(yesterday.getTime())) return t("final.yesterday");
  const d = new Date(at);
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())}`;
}

/** The chat's lines: day labels, the divider before the first unread client message, the messages. */
export function chatLines(messages: readonly Message[], unread: number, now: number, t: T): ChatLine[] {
  const chat = messages.filter((m) => m.kind === "message");
  const fromClient = chat.filter((m) => m.author === "client");
  const firstUnread = unread > 0 && unread <= fromClient.length ? fromClient[fromClient.length - unread] : unread > fromClient.length ? fromClient[0] : undefined;
  const out: ChatLine[] = [];
  let day = "";
  for (const m of chat) {
    const k = dayKey(m.at);
    if (k !== day) {
      day = k;
      out.push({ kind: "day", key: `d${k}`, text: dayLabel(m.at, now, t) });
    }
    if (m === firstUnread) out.push({ kind: "new", key: "new" });
    out.push({ kind: "msg", key: `m${m.id}`, msg: m });
  }
  return out;
}

export const MESSAGE_MAX = 2000;
