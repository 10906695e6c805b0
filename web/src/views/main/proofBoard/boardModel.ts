// The proofing board's rules: each album's place on the six-step pipeline, how
// long it has waited, the order, the filters and the texts of a row.
import type { ProofAlbumListEntry } from "../../../api/proofTypes";
import type { MessageKind } from "../model/proofModel";
import { foldText } from "../model/fold";
import type { T } from "./activityRules";
import type { FinalCounts, StudioFinalView } from "../../../api/generated/commands";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
export const OLD_AFTER_MS = 60 * DAY;

export type Tone = "wait" | "warn" | "act" | "done";
export type Group = "todo" | "wait" | "done";
export type NextAction = "none" | "resume" | "update" | "sendFinal" | "review" | "drive" | "sendAgain" | "message";

export type Status =
  | { kind: "uploading"; ready: number; total: number }
  | { kind: "failed"; n: number }
  | { kind: "paused" }
  | { kind: "delivered"; at: number }
  /** Uploaded to Drive, the proofing service has not recorded the link: the client does not have it. */
  | { kind: "deliveryUnsent"; at: number }
  | { kind: "changes"; n: number; ok: number }
  | { kind: "unread"; n: number }
  | { kind: "reviewing"; ok: number; total: number; updated: number }
  | { kind: "approved"; total: number; at: number }
  | { kind: "fresh"; n: number }
  | { kind: "picked"; hearts: number | null }
  | { kind: "closed" }
  | { kind: "expired"; at: number }
  | { kind: "choosing"; hearts: number }
  | { kind: "notYet" };

export interface Pipeline {
  /** 0 send … 5 done; 6 when every step is done. */
  step: number;
  tone: Tone;
  group: Group;
  status: Status;
  next: NextAction;
  /** The next action is offered as a plain button, not a primary one. */
  quiet: boolean;
}

export interface PendingRound {
  picked: number;
  submittedAt: number;
}

/** What the board knows of an album's finished photos: the state, and when the last round was sent. */
export interface FinalInfo {
  state: StudioFinalView;
  lastRoundAt: number | null;
}

type Album = Pick<
  ProofAlbumListEntry,
  "id" | "title" | "url" | "status" | "remoteId" | "busy" | "failedCount" | "readyCount" | "photoCount" | "lastSeq" | "lastSyncMs" | "publishedMs" | "createdMs" | "live" | "settings"
> &
  Partial<Pick<ProofAlbumListEntry, "serverUrl" | "pairedServer" | "lastFinal">>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function albumSettings(a: Pick<ProofAlbumListEntry, "settings">): Record<string, unknown> {
  const s = isObject(a.settings) ? a.settings.album : null;
  return isObject(s) ? s : {};
}

/** The selection deadline in milliseconds, or null. */
export function deadlineOf(a: Pick<ProofAlbumListEntry, "settings">): number | null {
  const v = albumSettings(a).expiresAt;
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function printLimitOf(a: Pick<ProofAlbumListEntry, "settings">): number {
  const v = albumSettings(a).printLimit;
  if (typeof v !== "number" || !Number.isFinite(v) || v < 0) return 0;
  return Math.trunc(v);
}

export const isOnline = (a: Pick<ProofAlbumListEntry, "status" | "remoteId">): boolean =>
  (a.status === "published" || a.status === "closed") && !!a.remoteId;

const unpublished = (s: string) => s === "draft" || s === "uploading" || s === "deleted";

/** The album's server is not the paired one: nothing asks it anything, and its step is the last known. */
export const isElsewhere = (a: Pick<Album, "pairedServer">): boolean => a.pairedServer === false;

/** The server an album belongs to, as a row names it: its address without the scheme. */
export const serverName = (url: string | undefined): string => (url ?? "").replace(/^https?:\/\//, "").replace(/\/+$/, "");

/** The final review of an album of another server as last known, in the form the board reads. */
export function knownFinalInfo(a: Pick<Album, "id" | "lastFinal">): FinalInfo | undefined {
  const k = a.lastFinal;
  if (!k || k.phase !== "final") return undefined;
  const state: StudioFinalView = {
    albumId: a.id,
    phase: k.phase,
    round: k.round ?? 0,
    approvedAt: k.approvedAt ?? null,
    approvalDigest: k.approvalDigest ?? null,
    delivery: k.delivery ?? null,
    counts: countsOf(k),
    unread: k.unread ?? 0,
    photos: [],
  };
  return { state, lastRoundAt: null };
}

/** An album of another server: its place as last known, with no action that needs that server, and no to-do. */
function elsewhere(pl: Pipeline): Pipeline {
  return { ...pl, tone: pl.tone === "done" ? "done" : "wait", group: pl.group === "todo" ? "wait" : pl.group, next: pl.next === "message" ? "message" : "none", quiet: true };
}

/** A final view's counts, an absent one as 0. */
export function countsOf(final: { counts?: FinalCounts }): Required<FinalCounts> {
  const c = final.counts ?? {};
  return { total: c.total ?? 0, ok: c.ok ?? 0, changes: c.changes ?? 0, updated: c.updated ?? 0, none: c.none ?? 0 };
}

/** `unsent`: when the album's Drive delivery was kept because the service did not record it. */
export function pipeline(a: Album, pending: PendingRound | undefined, final: StudioFinalView | undefined, now: number, unsent?: number): Pipeline {
  const p = (step: number, tone: Tone, group: Group, status: Status, next: NextAction, quiet = false): Pipeline => ({ step, tone, group, status, next, quiet });
  if (a.busy) return p(0, "wait", "wait", { kind: "uploading", ready: a.readyCount, total: a.photoCount }, "none");
  if (unpublished(a.status))
    return a.failedCount > 0 ? p(0, "warn", "todo", { kind: "failed", n: a.failedCount }, "resume") : p(0, "warn", "todo", { kind: "paused" }, "resume");
  if (final) {
    const counts = countsOf(final);
    if (unsent !== undefined) return p(4, "warn", "todo", { kind: "deliveryUnsent", at: unsent }, "sendAgain");
    if (final.delivery) return p(6, "done", "done", { kind: "delivered", at: final.delivery.at }, "message", true);
    if (!final.approvedAt) {
      if (counts.changes > 0) return p(3, "warn", "todo", { kind: "changes", n: counts.changes, ok: counts.ok }, "review");
      if (final.unread > 0) return p(3, "act", "todo", { kind: "unread", n: final.unread }, "review");
      return p(3, "wait", "wait", { kind: "reviewing", ok: counts.ok, total: counts.total, updated: counts.updated }, "message", true);
    }
    return p(4, "act", "todo", { kind: "approved", total: counts.total, at: final.approvedAt }, "drive");
  }
  if (pending) return p(1, "act", "todo", { kind: "fresh", n: pending.picked }, "update");
  if (a.lastSeq > 0) return p(2, "act", "todo", { kind: "picked", hearts: a.live ? a.live.hearts : null }, "sendFinal");
  if (a.status === "closed") return p(1, "done", "done", { kind: "closed" }, "none");
  const deadline = deadlineOf(a);
  if (deadline !== null && deadline <= now) return p(1, "warn", "done", { kind: "expired", at: deadline }, "none");
  const hearts = a.live?.hearts ?? 0;
  return p(1, "wait", "wait", hearts > 0 ? { kind: "choosing", hearts } : { kind: "notYet" }, "message", true);
}

export type WaitKind = "sent" | "link" | "final" | "approved";

export interface Waiting {
  kind: WaitKind;
  since: number;
}

const when = (v: number | null | undefined): number | null => (typeof v === "number" && Number.isFinite(v) && v !== 0 ? v : null);

function newestReview(final: StudioFinalView | undefined): number | null {
  let best: number | null = null;
  for (const ph of final?.photos ?? []) {
    const at = when(ph.latestReview?.at);
    if (at !== null && (best === null || at > best)) best = at;
  }
  return best;
}

export function waitingOf(a: Album, pl: Pipeline, pending: PendingRound | undefined, final: FinalInfo | undefined): Waiting | null {
  if (pl.group === "done") return null;
  const make = (kind: WaitKind, t: number | null | undefined): Waiting | null => {
    const since = when(t);
    return since === null ? null : { kind, since };
  };
  switch (pl.status.kind) {
    case "fresh":
      return make("sent", when(pending?.submittedAt) ?? a.lastSyncMs);
    case "picked":
      return make("sent", a.lastSyncMs);
    case "changes":
    case "unread":
      return make("sent", newestReview(final?.state) ?? final?.lastRoundAt);
    case "approved":
    case "deliveryUnsent":
      return make("approved", final?.state.approvedAt);
    case "reviewing":
      return make("final", final?.lastRoundAt);
    case "choosing":
    case "notYet":
      return make("link", when(a.publishedMs) ?? a.createdMs);
    case "uploading":
    case "failed":
    case "paused":
    case "closed":
    case "expired":
    case "delivered":
      return null;
  }
}

export const isTestAlbum = (title: string): boolean => title.normalize("NFC").toLocaleLowerCase("vi").includes("thử");

export function isOldAlbum(a: Album, pl: Pipeline, final: StudioFinalView | undefined, now: number): boolean {
  if (pl.group !== "done") return false;
  let ref: number | null;
  if (pl.status.kind === "delivered" || pl.status.kind === "expired") ref = pl.status.at;
  else ref = when(final?.delivery?.at) ?? when(a.lastSyncMs) ?? when(a.publishedMs) ?? when(a.createdMs);
  return ref !== null && now - ref > OLD_AFTER_MS;
}

export type Filter = "all" | "todo" | "s1" | "s2" | "s3" | "s4" | "done";
export const FILTERS: readonly Filter[] = ["all", "todo", "s1", "s2", "s3", "s4", "done"];

export const readFilter = (v: string | null): Filter => (FILTERS as readonly string[]).includes(v ?? "") ? (v as Filter) : "all";
/** Hiding is on unless stored off. */
export const readHideOld = (v: string | null): boolean => v !== "0";

export interface BoardRow<A extends Album = ProofAlbumListEntry> {
  album: A;
  pipeline: Pipeline;
  waiting: Waiting | null;
  test: boolean;
  old: boolean;
  final: FinalInfo | undefined;
  pending: PendingRound | undefined;
  /** Unread client messages an update counted; shown while no final review holds them. */
  unread: number;
}

export interface BoardInput<A extends Album> {
  albums: readonly A[];
  pending: ReadonlyMap<number, PendingRound>;
  finals: ReadonlyMap<number, FinalInfo>;
  /** Unread client messages by album, as the last update of each counted them. */
  unread?: ReadonlyMap<number, number>;
  /** When each album's Drive delivery that the service has not recorded was kept. */
  unsent?: ReadonlyMap<number, number>;
  search: string;
  now: number;
}

const TONE_RANK: Record<Tone, number> = { warn: 0, act: 1, wait: 2, done: 2 };

/** Every listed album with its pipeline, longest waiting first. */
export function boardRows<A extends Album>(i: BoardInput<A>): BoardRow<A>[] {
  const q = foldText(i.search.trim());
  const rows = i.albums
    .filter((a) => a.status !== "deleted")
    .filter((a) => q === "" || foldText(a.title).includes(q) || foldText(a.url ?? "").includes(q))
    .map((album, order) => {
      const away = isElsewhere(album);
      const pending = away ? undefined : i.pending.get(album.id);
      const final = away ? knownFinalInfo(album) : i.finals.get(album.id);
      const computed = pipeline(album, pending, final?.state, i.now, away ? undefined : i.unsent?.get(album.id));
      const pl = away ? elsewhere(computed) : computed;
      const waiting = away ? null : waitingOf(album, pl, pending, final);
      return {
        row: { album, pipeline: pl, waiting, test: isTestAlbum(album.title), old: isOldAlbum(album, pl, final?.state, i.now), final, pending, unread: away ? 0 : (i.unread?.get(album.id) ?? 0) },
        order,
      };
    });
  rows.sort((x, y) => {
    const a = x.row.waiting?.since ?? Infinity;
    const b = y.row.waiting?.since ?? Infinity;
    if (a !== b) return a < b ? -1 : 1;
    return TONE_RANK[x.row.pipeline.tone] - TONE_RANK[y.row.pipeline.tone] || x.order - y.order;
  });
  return rows.map((r) => r.row);
}

export function inFilter(r: BoardRow<Album>, f: Filter): boolean {
  switch (f) {
    case "all":
      return true;
    case "todo":
    case "done":
      return r.pipeline.group === f;
    case "s1":
    case "s2":
    case "s3":
    case "s4":
      return r.pipeline.group !== "done" && r.pipeline.step === Number(f.slice(1));
  }
}

export interface BoardView<A extends Album> {
  shown: BoardRow<A>[];
  visible: BoardRow<A>[];
  counts: Record<Filter, number>;
  filter: Filter;
  hiddenCount: number;
  groups: { group: Group; rows: BoardRow<A>[] }[];
  todo: number;
  /** Whole days of the longest wait among visible albums not done. */
  longestDays: number;
}

export function boardView<A extends Album>(rows: BoardRow<A>[], stored: Filter, hideOld: boolean, now: number): BoardView<A> {
  const hidden = rows.filter((r) => r.test || r.old);
  const visible = hideOld ? rows.filter((r) => !(r.test || r.old)) : rows;
  const counts = Object.fromEntries(FILTERS.map((f) => [f, visible.filter((r) => inFilter(r, f)).length])) as Record<Filter, number>;
  const filter = counts[stored] > 0 ? stored : "all";
  const shown = visible.filter((r) => inFilter(r, filter));
  const groups = (["todo", "wait", "done"] as const).map((group) => ({ group, rows: shown.filter((r) => r.pipeline.group === group) })).filter((g) => g.rows.length > 0);
  let longest = 0;
  for (const r of visible) if (r.pipeline.group !== "done" && r.waiting) longest = Math.max(longest, now - r.waiting.since);
  return {
    shown,
    visible,
    counts,
    filter,
    hiddenCount: hidden.length,
    groups,
    todo: visible.filter((r) => r.pipeline.group === "todo").length,
    longestDays: Math.floor(longest / DAY),
  };
}

export const STEP_KEYS = ["pg.step.send", "pg.step.pick", "pg.step.edit", "pg.step.review", "pg.step.deliver", "pg.step.done"] as const;

export function ageText(since: number, now: number, t: T): string {
  const d = Math.max(0, now - since);
  if (d < MINUTE) return t("pg.ago.now");
  if (d < HOUR) return t("pg.ago.min", { n: Math.floor(d / MINUTE) });
  if (d < DAY) return t("pg.ago.hour", { n: Math.floor(d / HOUR) });
  const days = Math.floor(d / DAY);
  return days === 1 ? t("pg.ago.yday") : t("pg.ago.days", { n: days });
}

export function waitClass(since: number, now: number): "w1" | "w2" | "w3" {
  const days = Math.floor(Math.max(0, now - since) / DAY);
  return days < 2 ? "w1" : days < 5 ? "w2" : "w3";
}

const pad = (n: number) => String(n).padStart(2, "0");

/** HH:MM for a time today, else DD/MM. */
export function shortDate(at: number, now: number): string {
  const d = new Date(at);
  const n = new Date(now);
  const today = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return today ? `${pad(d.getHours())}:${pad(d.getMinutes())}` : `${pad(d.getDate())}/${pad(d.getMonth() + 1)}`;
}

// toLocaleString() makes a formatter on every call, and every row asks for one at the first paint.
let fullFormat: Intl.DateTimeFormat | null = null;

/** The time as toLocaleString() writes it. */
export function fullTime(at: number): string {
  fullFormat ??= new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" });
  return fullFormat.format(at);
}

export interface StatusLine {
  text: string;
  tails: string[];
  cls: "done" | "act" | "warn" | "muted";
}

/**
 * The pairing as the board knows it: none, one that cannot be read (its error, and the
 * keyring's own words when the keyring refused), or one.
 */
export interface BoardPairing {
  paired: boolean;
  error?: string | null;
  system?: string | null;
}

/**
 * Why nothing of an album is asked of its server, for its status line: the
 * server is another than the paired one, no server is paired, or the pairing
 * cannot be read. Without a known pairing the album's server is taken as another.
 */
export function awayNote(a: Pick<Album, "serverUrl">, pairing: BoardPairing | undefined, t: T): string {
  if (pairing && !pairing.paired) {
    // Only the keyring's own words are quoted as the system's; the program's are its own.
    if (pairing.system) return t("pg.st.pairingUnreadable", { error: pairing.system });
    return pairing.error ? t("pg.st.pairingUnusable", { error: pairing.error }) : t("pg.st.notPaired");
  }
  return t("pg.st.otherServer", { server: serverName(a.serverUrl) });
}

/**
 * `unread`: client messages counted while the album has no final state, whose review alone shows the thread.
 * `stale`: the service does not answer, so the line is the last one known.
 * `away`: why the album's server is not asked (awayNote), when it is not.
 */
export function statusLine(pl: Pipeline, final: StudioFinalView | undefined, now: number, t: T, unread = 0, stale = false, away: string | null = null): StatusLine {
  const s = pl.status;
  const tails: string[] = [];
  let text: string;
  switch (s.kind) {
    case "uploading":
      text = t("pg.st.uploading", { done: s.ready, total: s.total });
      break;
    case "failed":
      text = t("pg.st.failed", { n: s.n });
      break;
    case "paused":
    case "closed":
    case "notYet":
      text = t(`pg.st.${s.kind}`);
      break;
    case "fresh":
      text = t("pg.st.fresh", { n: s.n });
      break;
    case "choosing":
      text = t("pg.st.choosing", { n: s.hearts });
      break;
    case "expired":
    case "delivered":
    case "deliveryUnsent":
      text = t(`pg.st.${s.kind}`, { date: shortDate(s.at, now) });
      break;
    case "picked":
      text = s.hearts !== null && s.hearts > 0 ? t("pg.st.picked", { n: s.hearts }) : t("pg.st.pickedNoN");
      break;
    case "reviewing":
      text = t("pg.st.reviewing", { ok: s.ok, n: s.total });
      if (s.updated > 0) tails.push(t("pg.st.reviewingUpdated", { n: s.updated }));
      break;
    case "changes":
      text = t("pg.st.changes", { n: s.n, ok: s.ok });
      break;
    case "unread":
      text = t("pg.st.unread", { n: s.n });
      break;
    case "approved":
      text = t("pg.st.approved", { n: s.total, date: shortDate(s.at, now) });
      break;
  }
  if (final && final.unread > 0 && s.kind !== "unread") tails.push(t("pg.st.unread", { n: final.unread }));
  else if (!final && unread > 0) tails.push(t("proof.unreadLater", { n: unread }));
  if (stale || away !== null) tails.push(t("pg.st.lastKnown"));
  if (away !== null) tails.push(away);
  const cls = s.kind === "approved" || pl.step === 6 ? "done" : pl.tone === "act" ? "act" : pl.tone === "warn" ? "warn" : "muted";
  return { text, tails, cls };
}

/** What a row shows that moves with the clock, and one key for all of it and the row's place in the pipeline. */
export interface RowTexts {
  line: StatusLine;
  age: string | null;
  wait: "w1" | "w2" | "w3" | null;
  key: string;
}

export function rowTexts(r: Pick<BoardRow<Album>, "pipeline" | "waiting" | "final" | "unread">, now: number, t: T, stale = false, away: string | null = null): RowTexts {
  const pl = r.pipeline;
  const line = statusLine(pl, r.final?.state, now, t, r.unread, stale, away);
  const age = r.waiting ? ageText(r.waiting.since, now, t) : null;
  const wait = r.waiting ? waitClass(r.waiting.since, now) : null;
  const key = [pl.step, pl.tone, pl.group, pl.next, pl.quiet, JSON.stringify(pl.status), r.waiting?.kind, r.waiting?.since, line.cls, line.text, ...line.tails, age, wait].join("\u0001");
  return { line, age, wait, key };
}

export interface NextButton {
  label: string;
  primary: boolean;
}

/** The next action's button in a row (or, with `panel`, in the detail panel); null when there is none. */
export function nextButton(pl: Pipeline, hasLink: boolean, t: T, panel = false): NextButton | null {
  const primary = !pl.quiet;
  switch (pl.next) {
    case "none":
      return null;
    case "resume":
      return { label: t("pg.next.resume"), primary };
    case "update":
      return { label: t("pg.next.update", { n: pl.status.kind === "fresh" ? pl.status.n : 0 }), primary };
    case "sendFinal":
      return { label: t("pg.next.sendFinal"), primary };
    case "review":
      return pl.status.kind === "unread" ? { label: t("pg.next.read"), primary } : { label: t("pg.next.review", { n: pl.status.kind === "changes" ? pl.status.n : 0 }), primary };
    case "drive":
      return { label: t(panel ? "pg.next.drive" : "pg.next.driveShort"), primary };
    case "sendAgain":
      return { label: t("pg.next.sendAgain"), primary };
    case "message":
      return hasLink ? { label: t("proof.copyMessage"), primary } : null;
  }
}

/** The kind of client message the album's state calls for, and its count. */
export function messageKindOf(final: StudioFinalView | undefined): { kind: MessageKind; n: number; url?: string } {
  if (!final) return { kind: "select", n: 0 };
  if (final.delivery?.url) return { kind: "delivery", n: 0, url: final.delivery.url };
  const updated = countsOf(final).updated;
  if (!final.approvedAt) return updated > 0 ? { kind: "fixed", n: updated } : { kind: "final", n: 0 };
  return { kind: "approved", n: 0 };
}

/** The step bar: per mark done, current with its colour, or to come. */
export function stepMarks(pl: Pipeline): ("done" | "w" | "c" | "cur" | "todo")[] {
  return STEP_KEYS.map((_k, i) => {
    if (pl.step === 6 || i < pl.step) return "done";
    if (i > pl.step) return "todo";
    if (pl.group === "done" || pl.tone === "done") return "cur";
    return pl.tone === "warn" ? "w" : "c";
  });
}

export function stepLabel(pl: Pipeline, t: T): string {
  return pl.step === 6 ? t("pg.allDone") : t("pg.stepOf", { i: pl.step + 1, name: t(STEP_KEYS[pl.step]) });
}

/** The newest time of the sent rounds in a review log, or null. */
export function lastRoundAt(log: readonly { kind: string; at: number }[]): number | null {
  let best: number | null = null;
  for (const e of log) if (e.kind === "final.round_sent" && (best === null || e.at > best)) best = e.at;
  return best;
}

export function firstRoundAt(log: readonly { kind: string; at: number }[]): number | null {
  let best: number | null = null;
  for (const e of log) if (e.kind === "final.round_sent" && (best === null || e.at < best)) best = e.at;
  return best;
}
