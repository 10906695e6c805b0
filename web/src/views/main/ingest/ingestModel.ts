// The rules of the card ingest dialog and its progress panels, kept apart from
// the views so that each can be checked on its own.
import type {
  CardInfo,
  CardCopyState,
  IngestCardDone,
  IngestDoneSummary,
  IngestErrorEvent,
  IngestFileError,
  IngestProgress,
  IngestSettings,
  IngestThumb,
  SegmentStats,
  StartRequest,
} from "../../../api/ingest";
import type { Params } from "../../../i18n";
import { errorText } from "../model/toasts";
import { formatSize } from "../model/format";

type T = (key: string, params?: Params) => string;

// ---- settings ----

export const DEFAULT_FOLDER_TEMPLATE = "{showdate}_{show}/{camera}";
export const DEFAULT_FILE_TEMPLATE = "{original}";
export const MERGE_FOLDER_TEMPLATE = "{showdate}_{show}/{segno}_{segment}";
export const MERGE_FILE_TEMPLATE = "{date}_{time}_{camera}_{original}";
export const SEGMENT_SUFFIX = "/{segno}_{segment}";
export const DEFAULT_GAP_MIN = 20;

export const TOKENS = [
  "show",
  "client",
  "card",
  "camera",
  "date",
  "yyyy",
  "mm",
  "dd",
  "time",
  "showdate",
  "original",
  "seq",
  "segment",
  "segno",
] as const;

export function defaultSettings(): IngestSettings {
  return {
    dests: [],
    folderTemplate: DEFAULT_FOLDER_TEMPLATE,
    fileTemplate: DEFAULT_FILE_TEMPLATE,
    studio: "",
    copyright: "",
    writeXmp: true,
    verify: true,
    eject: true,
    autoOpen: true,
    recent: [],
    backupLater: true,
    priority: true,
    lockStars: 5,
    splitSegments: false,
    gapMin: DEFAULT_GAP_MIN,
    clockOffsets: {},
    showSegments: {},
    bursts: true,
  };
}

/** The stored settings laid over the defaults; a value of the wrong type keeps the default. */
export function overlaySettings(stored: unknown): IngestSettings {
  const out = defaultSettings();
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out;
  const s = stored as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const key of Object.keys(out)) {
    const def = target[key];
    const v = s[key];
    if (v === undefined || v === null) continue;
    if (Array.isArray(def) ? Array.isArray(v) : typeof v === typeof def && !Array.isArray(v)) target[key] = v;
  }
  out.dests = out.dests.filter((d): d is string => typeof d === "string" && d !== "");
  return out;
}

export type Preset = "default" | "merge";

export function applyPreset(s: IngestSettings, preset: Preset): IngestSettings {
  return preset === "merge"
    ? { ...s, folderTemplate: MERGE_FOLDER_TEMPLATE, fileTemplate: MERGE_FILE_TEMPLATE, splitSegments: true }
    : { ...s, folderTemplate: DEFAULT_FOLDER_TEMPLATE, fileTemplate: DEFAULT_FILE_TEMPLATE, splitSegments: false };
}

const SEGMENT_TOKEN = /\{(segment|segno)\}/i;

/**
 * Splitting on appends the segment folder unless the template already names a
 * segment; off takes the appended part away again. The merge preset's own
 * template carries the segment folder as its design, not as an appended part.
 */
export function toggleSplit(s: IngestSettings, on: boolean): IngestSettings {
  let tpl = s.folderTemplate;
  if (on && !SEGMENT_TOKEN.test(tpl)) tpl += SEGMENT_SUFFIX;
  if (!on && tpl !== MERGE_FOLDER_TEMPLATE && tpl.endsWith(SEGMENT_SUFFIX)) tpl = tpl.slice(0, -SEGMENT_SUFFIX.length);
  return { ...s, folderTemplate: tpl, splitSegments: on };
}

/** The break field: 1 to 240 minutes; an empty or invalid entry becomes 20. */
export function parseGap(text: string): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return DEFAULT_GAP_MIN;
  const n = Number(t);
  return n >= 1 && n <= 240 ? n : DEFAULT_GAP_MIN;
}

/** Puts a folder in its place in the list and drops empty places. */
export function setDest(dests: readonly string[], index: number, path: string): string[] {
  const out = [...dests];
  while (out.length <= index) out.push("");
  out[index] = path;
  return out.filter((d) => d !== "");
}

export interface Insertion {
  text: string;
  caret: number;
}

/** Writes the token in braces at the caret, replacing a selection. */
export function insertToken(text: string, start: number, end: number, token: string): Insertion {
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  const piece = `{${token}}`;
  return { text: text.slice(0, a) + piece + text.slice(b), caret: a + piece.length };
}

// ---- camera clock ----

const DAY_S = 86400;
const HALF_DAY_S = 43200;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

function secondOfDay(ms: number): number {
  const d = new Date(ms);
  return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds();
}

/** Local "HH:MM:SS". */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** Local "HH:MM". */
export function hourMinute(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** Local "YYYY/MM/DD HH:MM". */
export function dateTimeText(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getFullYear(), 4)}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/**
 * A typed real time (H:MM or H:MM:SS) as the correction against the first
 * shot, in seconds, within half a day either way; null for anything else.
 */
export function offsetFromTyped(typed: string, firstMs: number): number | null {
  const m = /^\s*(\d{1,2}):(\d{2})(?::(\d{2}))?\s*$/.exec(typed);
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  const s = m[3] === undefined ? 0 : Number(m[3]);
  if (h > 23 || min > 59 || s > 59) return null;
  let off = h * 3600 + min * 60 + s - secondOfDay(firstMs);
  while (off > HALF_DAY_S) off -= DAY_S;
  while (off < -HALF_DAY_S) off += DAY_S;
  return off;
}

/** The non-zero parts of a correction: "1 h 2 min 3 s". */
export function offsetParts(offsetS: number, t: T): string {
  const a = Math.abs(Math.trunc(offsetS));
  const h = Math.floor(a / 3600);
  const m = Math.floor((a % 3600) / 60);
  const s = a % 60;
  const parts: string[] = [];
  if (h) parts.push(t("ig.offH", { n: h }));
  if (m) parts.push(t("ig.offM", { n: m }));
  if (s) parts.push(t("ig.offS", { n: s }));
  return parts.join(" ");
}

export function clockNote(offsetS: number, camera: string | undefined, t: T): string {
  if (offsetS === 0) return t("ig.noOffset");
  const d = offsetParts(offsetS, t);
  const base = t(offsetS > 0 ? "ig.offAhead" : "ig.offBehind", { d });
  return camera ? `${base} · ${t("ig.offsetRemember", { camera })}` : base;
}

// ---- card box ----

// Card sizes read better with one decimal than the grid's two.
export const sizeText = (bytes: number): string => formatSize(bytes, 1);

/** The name shown for a card: its label, or the folder it is mounted on. */
export function cardName(root: string, label: string | null | undefined): string {
  if (label) return label;
  const parts = root.split(/[\\/]+/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : root;
}

export function linkSpeed(mbps: number | null): string {
  if (mbps === null || !Number.isFinite(mbps)) return "";
  return mbps >= 1000 ? `${mbps / 1000} Gb/s` : `${mbps} Mb/s`;
}

// Any bus text: one this page does not know reads as a card reader.
export function readerLine(card: { bus: string; usbLinkMbps?: number | null }, t: T): string {
  switch (card.bus) {
    case "sd":
      return t("ig.busSd");
    case "usb":
      return t("ig.busUsb", { speed: linkSpeed(card.usbLinkMbps ?? null) }).trim();
    case "cfExpress":
      return t("ig.busCf");
    case "internal":
      return t("ig.busInternal");
    default:
      return t("ig.busUnknown");
  }
}

export function countsLine(card: Pick<CardInfo, "photos" | "videos" | "bytes" | "capacity">, t: T): string {
  const base = t("ig.counts", { photos: card.photos, videos: card.videos, size: sizeText(card.bytes) });
  return card.capacity != null ? `${base} · ${t("ig.capacity", { size: sizeText(card.capacity) })}` : base;
}

export type NoteKind = "warn" | "good" | "info";

export interface Note {
  kind: NoteKind;
  text: string;
}

type OneCopyReason = "unreadable" | "unverified" | "one";

/**
 * What keeps a card whose every file has a copy from safe: the folders the scan
 * could not read when every file it read is safe, else copies never read back
 * when every file has two, else a single copy.
 */
function oneCopyReason(st: CardCopyState): OneCopyReason {
  if (st.unreadable > 0 && st.safe === st.total) return "unreadable";
  if (st.twoCopies === st.total) return "unverified";
  return "one";
}

const ONE_COPY_NOTE: Record<OneCopyReason, string> = {
  unreadable: "ig.stateUnreadable",
  unverified: "ig.stateTwoUnverified",
  one: "ig.stateOneCopy",
};
const ONE_COPY_LIGHT: Record<OneCopyReason, string> = {
  unreadable: "ig.notSafeUnreadable",
  unverified: "ig.notSafeTwoUnverified",
  one: "ig.notSafeOne",
};

export function cardNotes(card: Pick<CardInfo, "usbLinkMbps" | "status">, t: T): Note[] {
  const notes: Note[] = [];
  if (card.usbLinkMbps != null && card.usbLinkMbps <= 480) notes.push({ kind: "warn", text: t("ig.usb2Warn") });
  const st = card.status;
  const show = st.lastShow ? t("ig.lastShow", { show: st.lastShow }) : "";
  if (st.state === "partial")
    notes.push({
      kind: "warn",
      text: t("ig.statePartial", { show, n: Math.max(0, st.total - st.copied), size: sizeText(st.missingBytes) }),
    });
  else if (st.state === "oneCopy") {
    const reason = oneCopyReason(st);
    notes.push({ kind: "warn", text: t(ONE_COPY_NOTE[reason], { show, n: st.unreadable }) });
    if (reason !== "unreadable" && st.unreadable > 0) notes.push({ kind: "warn", text: t("ig.notSafeUnreadable", { n: st.unreadable }) });
  }
  else if (st.state === "safe") notes.push({ kind: "good", text: t("ig.stateSafe", { show }) });
  if (st.destOffline > 0) notes.push({ kind: "warn", text: t("ig.stateOffline", { n: st.destOffline }) });
  return notes;
}

// ---- form ----

export interface FormInput {
  show: string;
  dests: readonly string[];
}

/** The first problem that keeps the form from starting, as its key. */
export function formProblem(f: FormInput): string | null {
  if (f.show.trim() === "") return "ig.needShow";
  if (!f.dests[0]) return "ig.needDest";
  if (f.dests.length >= 2 && f.dests[0] === f.dests[1]) return "ig.sameDest";
  return null;
}

export function startLabelKey(state: CardCopyState["state"]): string {
  if (state === "partial") return "ig.resume";
  if (state === "safe" || state === "oneCopy") return "ig.again";
  return "ig.start";
}

export interface EditedSegment {
  startMs: number;
  endMs: number;
  count: number;
  name: string;
}

/**
 * The segment list after an analysis: the typed names stay while the show,
 * the remembered flag and the number of segments are as at the last answer.
 */
export function mergeSegments(
  previous: readonly EditedSegment[],
  incoming: readonly SegmentStats[],
  sameContext: boolean,
): EditedSegment[] {
  const keep = sameContext && previous.length === incoming.length;
  return incoming.map((s, i) => ({
    startMs: s.startMs,
    endMs: s.endMs,
    count: s.count,
    name: keep ? previous[i].name : s.name,
  }));
}

export interface RequestInput {
  root: string;
  show: string;
  client: string;
  settings: IngestSettings;
  clockOffsetS: number;
  segments: readonly EditedSegment[];
}

export function buildRequest(r: RequestInput): StartRequest {
  const s = r.settings;
  const show = r.show.trim();
  const client = r.client.trim();
  return {
    root: r.root,
    show,
    client,
    dests: [...s.dests],
    folderTemplate: s.folderTemplate,
    fileTemplate: s.fileTemplate,
    xmp: s.writeXmp ? { studio: s.studio, copyright: s.copyright, client, show } : null,
    verify: s.verify,
    eject: s.eject,
    backupLater: s.backupLater && s.dests.length === 2,
    clockOffsetS: r.clockOffsetS,
    segments: s.splitSegments ? r.segments.map((g) => ({ startMs: g.startMs, name: g.name })) : [],
    priority: s.priority,
    lockStars: s.lockStars,
    bursts: s.bursts,
  };
}

/** The show of a card copied before, and the client remembered for that show. */
export function prefillOf(card: Pick<CardInfo, "status">, settings: Pick<IngestSettings, "recent">): { show: string; client: string } {
  const last = card.status.lastShow;
  if (card.status.state === "new" || !last) return { show: "", client: "" };
  return { show: last, client: settings.recent.find((r) => r.show === last)?.client ?? "" };
}

export function startFailure(err: unknown, t: T): string {
  const text = errorText(err);
  return text === "busy" ? t("ig.busy") : t("ig.err", { err: text });
}

// ---- host ----

export interface PanelEntry {
  root: string;
  label: string;
  show: string;
  seq: number;
}

export interface HostState {
  /** The open dialog: its card, or null while it asks for one; `key` changes when it shows another card. */
  dialog: { root: string | null; key: number } | null;
  queue: string[];
  panels: PanelEntry[];
  seq: number;
}

export const emptyHost: HostState = { dialog: null, queue: [], panels: [], seq: 0 };

function openDialog(h: HostState, root: string | null): HostState {
  return { ...h, dialog: { root, key: h.seq + 1 }, seq: h.seq + 1 };
}

/** The next queued card takes the dialog's place, or the dialog closes. */
export function closeDialog(h: HostState): HostState {
  if (h.queue.length === 0) return { ...h, dialog: null };
  const [next, ...rest] = h.queue;
  return openDialog({ ...h, queue: rest }, next);
}

export function cardInserted(h: HostState, root: string): HostState {
  if (!h.dialog) return openDialog(h, root);
  if (h.dialog.root === root || h.queue.includes(root)) return h;
  return { ...h, queue: [...h.queue, root] };
}

export function cardRemoved(h: HostState, root: string): HostState {
  const next = { ...h, queue: h.queue.filter((r) => r !== root) };
  return h.dialog && h.dialog.root === root ? closeDialog(next) : next;
}

export function openRequested(h: HostState): HostState {
  return h.dialog ? h : openDialog(h, null);
}

/** The card the dialog settled on in card-choosing mode. */
export function cardChosen(h: HostState, root: string): HostState {
  if (!h.dialog) return h;
  return { ...h, dialog: { ...h.dialog, root }, queue: h.queue.filter((r) => r !== root) };
}

/** A copy started from the dialog: a fresh panel replaces the card's old one. */
export function copyStarted(h: HostState, root: string, label: string, show: string): HostState {
  const seq = h.seq + 1;
  const panels = h.panels.filter((p) => p.root !== root).concat({ root, label, show, seq });
  return closeDialog({ ...h, panels, seq });
}

/** Copies already running when the window opened. */
export function runningFound(h: HostState, running: readonly { root: string; label: string; show: string }[]): HostState {
  let out = h;
  for (const r of running) {
    if (out.panels.some((p) => p.root === r.root)) continue;
    const seq = out.seq + 1;
    out = { ...out, panels: [...out.panels, { root: r.root, label: r.label, show: r.show, seq }], seq };
  }
  return out;
}

export function panelClosed(h: HostState, seq: number): HostState {
  return { ...h, panels: h.panels.filter((p) => p.seq !== seq) };
}

/** "Copy Again": the panel goes and the dialog opens for the card when none is open. */
export function copyAgain(h: HostState, seq: number, root: string): HostState {
  const next = panelClosed(h, seq);
  return next.dialog ? next : openDialog(next, root);
}

// ---- panel ----

export const MAX_THUMBS = 4000;
export const MAX_ERRORS = 500;
export const STRIP_THUMBS = 24;
export const LISTED_ERRORS = 200;

export interface PanelState {
  progress: IngestProgress | null;
  thumbs: IngestThumb[];
  errors: IngestFileError[];
  cardDone: IngestCardDone | null;
  result: IngestDoneSummary | null;
  hidden: boolean;
  stopping: boolean;
}

export const emptyPanel: PanelState = {
  progress: null,
  thumbs: [],
  errors: [],
  cardDone: null,
  result: null,
  hidden: false,
  stopping: false,
};

export type PanelEvent =
  | { kind: "progress"; p: IngestProgress }
  | { kind: "thumb"; p: IngestThumb }
  | { kind: "error"; p: IngestErrorEvent }
  | { kind: "cardDone"; p: IngestCardDone }
  | { kind: "done"; p: IngestDoneSummary };

export function panelEvent(s: PanelState, e: PanelEvent): PanelState {
  switch (e.kind) {
    case "progress":
      return { ...s, progress: e.p };
    case "thumb":
      return s.thumbs.length >= MAX_THUMBS ? s : { ...s, thumbs: [...s.thumbs, e.p] };
    case "error": {
      if (s.errors.length >= MAX_ERRORS) return s;
      const { rel, code, detail, os, osText } = e.p;
      return { ...s, errors: [...s.errors, { rel, code, detail, os, osText }] };
    }
    case "cardDone":
      return { ...s, cardDone: e.p };
    case "done":
      return { ...s, result: e.p, hidden: false };
  }
}

/** Whole seconds as "{s} s", "{m} min {s} s" or "{h} h {m} min". */
export function durationText(seconds: number, t: T): string {
  const n = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  if (n < 60) return t("ig.sec", { s: n });
  if (n < 3600) return t("ig.min", { m: Math.floor(n / 60), s: n % 60 });
  return t("ig.hour", { h: Math.floor(n / 3600), m: Math.floor((n % 3600) / 60) });
}

export const mbpsText = (mbps: number | null | undefined) =>
  mbps != null && Number.isFinite(mbps) ? `${Math.round(mbps)} MB/s` : "";

/** Bytes done of the total, or files when no byte total is known; at most 1. */
export function progressFraction(p: IngestProgress | null): number {
  if (!p) return 0;
  const f = p.bytesTotal > 0 ? p.bytesDone / p.bytesTotal : p.filesTotal > 0 ? p.filesDone / p.filesTotal : 0;
  return Math.max(0, Math.min(1, f));
}

export function chipText(label: string, p: IngestProgress | null, t: T): string {
  const parts = [label];
  if (p?.phase === "backup") parts.push(t("ig.chipBackup"));
  parts.push(`${Math.floor(progressFraction(p) * 100)} %`);
  const speed = mbpsText(p?.mbps);
  if (speed) parts.push(speed);
  return parts.join(" · ");
}

export function speedLine(p: IngestProgress, t: T): string {
  const speed = mbpsText(p.mbps);
  const left = p.etaS != null && Number.isFinite(p.etaS) && p.bytesDone < p.bytesTotal;
  const eta = left ? t("ig.eta", { t: durationText(p.etaS as number, t) }) : "";
  return [speed, eta].filter((x) => x !== "").join(" · ");
}

export function slowLine(p: IngestProgress, t: T): Note | null {
  const s = p.slow;
  if (!s) return null;
  if (s.kind === "usb2") return { kind: "warn", text: t("ig.slowUsb2") };
  if (s.kind === "card") return { kind: "info", text: t("ig.slowCard", { mbps: Math.round(s.mbps) }) };
  return { kind: "warn", text: t("ig.slowDest", { n: s.index + 1, mbps: Math.round(s.mbps) }) };
}

export function titleText(card: string, show: string, s: PanelState, t: T): string {
  const r = s.result;
  if (r) {
    if (r.cardRemoved) return t("ig.stoppedTitle", { card, show });
    if (r.cancelled) return t("ig.cancelledTitle", { card, show });
    return t("ig.copied", { card, show });
  }
  if (s.progress?.phase === "backup") return t("ig.backingUp", { card });
  return t("ig.copying", { card, show });
}

/** What the panel says once the card has been read, while the backup goes on. */
export function cardDoneLine(d: IngestCardDone, t: T): string {
  let text = d.errors > 0 ? t("ig.cardDoneErrors", { n: d.errors }) : `${t(d.ejected === true ? "ig.cardDoneEjected" : "ig.cardDone")} ${t("ig.cardDoneWait")}`;
  if (d.ejectError) text += ` ${t("ig.ejectFail", { err: d.ejectError })}`;
  return text;
}

export function fatalText(f: IngestFileError, t: T): string {
  const code = t(`ig.err.${f.code}`);
  return f.detail ? `${code}: ${f.detail}` : code;
}

export interface Light {
  safe: boolean;
  title: string;
  sub: string;
}

export function lightOf(r: IngestDoneSummary, t: T): Light {
  if (r.status.state === "safe") return { safe: true, title: t("ig.safe"), sub: t("ig.safeSub") };
  let sub: string;
  if (r.fatal) sub = fatalText(r.fatal, t);
  else if (r.status.state === "partial" || r.status.state === "new")
    sub = t("ig.notSafePartial", { n: Math.max(0, r.status.total - r.status.copied) });
  else if (r.errors.length > 0) sub = t("ig.notSafeErrors");
  else {
    // Copies not read back, or in one place, and folders not read: both keep the card from safe.
    const reason = oneCopyReason(r.status);
    sub = t(ONE_COPY_LIGHT[reason], { n: r.status.unreadable });
    if (reason !== "unreadable" && r.status.unreadable > 0) sub += ` ${t("ig.notSafeUnreadable", { n: r.status.unreadable })}`;
  }
  return { safe: false, title: t("ig.notSafe"), sub };
}

/** The result's lines under the light, in their order. */
export function resultLines(r: IngestDoneSummary, t: T): string[] {
  const lines: string[] = [];
  if (!r.fatal) {
    lines.push(
      t("ig.summary", {
        copied: r.copied,
        skipped: r.skipped,
        mbps: Math.round(r.mbps ?? 0),
        time: durationText(r.elapsedMs / 1000, t),
      }),
    );
    if (r.cardDoneMs != null && r.cardDoneMs < r.finishedMs)
      lines.push(t("ig.cardFreedAfter", { time: durationText((r.cardDoneMs - r.startedMs) / 1000, t), n: r.backedUp }));
    if (r.starred > 0) lines.push(t("ig.starred", { n: r.starred }));
  }
  return lines;
}

export function endLines(r: IngestDoneSummary, t: T): string[] {
  const lines: string[] = [];
  if (r.cancelled) lines.push(t("ig.cancelled"));
  if (r.cardRemoved) lines.push(t("ig.cardRemoved"));
  if (r.ejected === true) lines.push(t("ig.ejected"));
  if (r.ejectError) lines.push(t("ig.ejectFail", { err: r.ejectError }));
  return lines;
}

export function errorsToggle(n: number, t: T): string {
  return n === 1 ? t("ig.error1") : t("ig.errors", { n });
}

export interface ErrorLine {
  text: string;
  title: string;
}

export function errorLine(e: IngestFileError, t: T): ErrorLine {
  const code = t(`ig.err.${e.code}`);
  const sys = e.os ? t(`ig.os.${e.os}`) : e.osText || e.detail;
  return {
    text: `${e.rel}: ${code}${sys ? `: ${sys}` : ""}`,
    title: [e.rel, code, e.detail, e.osText].filter((x) => !!x).join(": "),
  };
}

export function canCopyAgain(r: IngestDoneSummary): boolean {
  return r.status.state !== "safe" && !r.cardRemoved && r.ejected !== true;
}

export function reportOf(r: IngestDoneSummary): string | undefined {
  return r.reports.find((p) => p.toLowerCase().endsWith(".txt"));
}

// ---- host with its panels ----

export interface HostView {
  host: HostState;
  /** Each panel's state by its sequence number. */
  states: Record<number, PanelState>;
}

export const emptyView: HostView = { host: emptyHost, states: {} };

/** A new host state; the states of panels that are gone go with them. */
export function withHost(v: HostView, host: HostState): HostView {
  const states: Record<number, PanelState> = {};
  for (const p of host.panels) states[p.seq] = v.states[p.seq] ?? emptyPanel;
  return { host, states };
}

/** An event of a card reaches that card's panel only. */
export function routeEvent(v: HostView, root: string, e: PanelEvent): HostView {
  const p = v.host.panels.find((x) => x.root === root);
  if (!p) return v;
  return { ...v, states: { ...v.states, [p.seq]: panelEvent(v.states[p.seq] ?? emptyPanel, e) } };
}

export function patchPanel(v: HostView, seq: number, patch: Partial<Pick<PanelState, "hidden" | "stopping">>): HostView {
  const s = v.states[seq];
  return s ? { ...v, states: { ...v.states, [seq]: { ...s, ...patch } } } : v;
}
