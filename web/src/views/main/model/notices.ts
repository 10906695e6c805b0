// The notification centre's store: the last 100 messages, kept across restarts; actions live in
// memory only.
import { useSyncExternalStore } from "react";
import { keyOfText, type Params } from "../../../i18n";
import { isPlainObject, readJson, readText, writeJson, writeText } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";

export interface Notice {
  id: number;
  text: string;
  at: number;
  error: boolean;
  key?: string;
  params?: Params;
  action?: { label: string; run: () => void };
}

export const NOTICE_LIMIT = 100;

const FAILURE_WORDS = /(^|[^\p{L}\p{N}_])(error|failed|fail|could not|couldn't|cannot|can't)(?![\p{L}\p{N}_])/iu;
const FAILURE_PARTS = ["lỗi", "thất bại", "không thể", "không được"];

/** Whether a message reads as a failure. */
export function looksLikeFailure(text: string): boolean {
  if (FAILURE_WORDS.test(text)) return true;
  const lower = text.toLowerCase();
  return FAILURE_PARTS.some((p) => lower.includes(p));
}

function readStored(): Notice[] {
  const raw = readJson(StorageKeys.notices);
  if (!Array.isArray(raw)) return [];
  const out: Notice[] = [];
  for (const n of raw) {
    if (!isPlainObject(n) || typeof n.id !== "number" || typeof n.text !== "string" || typeof n.at !== "number") continue;
    const notice: Notice = { id: n.id, text: n.text, at: n.at, error: n.error === true };
    if (typeof n.key === "string") notice.key = n.key;
    if (isPlainObject(n.params)) notice.params = n.params;
    out.push(notice);
  }
  return out.slice(0, NOTICE_LIMIT);
}

function readSeen(): number {
  const v = Number(readText(StorageKeys.noticesSeen));
  return Number.isFinite(v) ? v : 0;
}

export interface NoticeDeps {
  now: () => number;
  /** The key and parameters that produced a text, when the translation module still knows. */
  originOf: (text: string) => { key: string; params: Params | undefined } | undefined;
}

export class NoticeStore {
  private list: Notice[];
  private seen: number;
  private readonly listeners = new Set<() => void>();
  private snap: { notices: Notice[]; seen: number; unread: number };

  constructor(private readonly deps: NoticeDeps = { now: () => Date.now(), originOf: keyOfText }) {
    this.list = readStored();
    this.seen = readSeen();
    this.snap = this.makeSnap();
  }

  private makeSnap() {
    return { notices: this.list, seen: this.seen, unread: this.list.filter((n) => n.at > this.seen).length };
  }

  readonly subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  readonly getSnapshot = () => this.snap;

  private changed(storeList: boolean): void {
    if (storeList)
      writeJson(
        StorageKeys.notices,
        this.list.map(({ id, text, at, error, key, params }) => ({ id, text, at, error, key, params })),
      );
    this.snap = this.makeSnap();
    for (const fn of [...this.listeners]) fn();
  }

  /** `origin`: the key and parameters of the text, when the caller has them at hand. */
  readonly add = (text: string, action?: Notice["action"], origin?: { key: string; params?: Params | undefined }): void => {
    const trimmed = text.trim();
    if (!trimmed) return;
    const id = this.list.reduce((m, n) => Math.max(m, n.id), 0) + 1;
    const notice: Notice = { id, text: trimmed, at: this.deps.now(), error: looksLikeFailure(trimmed) };
    origin ??= this.deps.originOf(text) ?? this.deps.originOf(trimmed);
    if (origin) {
      notice.key = origin.key;
      if (origin.params) notice.params = origin.params;
    }
    if (action) notice.action = action;
    this.list = [notice, ...this.list].slice(0, NOTICE_LIMIT);
    this.changed(true);
  };

  readonly markSeen = (): void => {
    const newest = this.list.reduce((m, n) => Math.max(m, n.at), 0);
    if (newest > this.seen) {
      this.seen = newest;
      writeText(StorageKeys.noticesSeen, String(newest));
      this.changed(false);
    }
  };

  readonly clearAll = (): void => {
    this.list = [];
    this.seen = this.deps.now();
    writeText(StorageKeys.noticesSeen, String(this.seen));
    this.changed(true);
  };

  readonly remove = (id: number): void => {
    this.removeWhere((n) => n.id === id);
  };

  /** Takes away every notice the test holds for. */
  readonly removeWhere = (test: (n: Notice) => boolean): void => {
    if (!this.list.some(test)) return;
    this.list = this.list.filter((n) => !test(n));
    this.changed(true);
  };
}

/** The one store of the page. */
export const notices = new NoticeStore();

export function useNotices(store: NoticeStore = notices) {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}

/** A notice's text in the current language when its key is still known, else as stored. */
export function noticeText(n: Notice, t: (key: string, params?: Params) => string, known: (key: string) => boolean): string {
  return n.key && known(n.key) ? t(n.key, n.params) : n.text;
}

/** "Just now", "{n} min ago", "{n} h ago", else the local date. */
export function noticeAge(at: number, now: number, t: (key: string, params?: Params) => string): string {
  const s = Math.max(0, now - at) / 1000;
  if (s < 60) return t("nc.justNow");
  if (s < 3600) return t("nc.minAgo", { n: Math.floor(s / 60) });
  if (s < 86400) return t("nc.hourAgo", { n: Math.floor(s / 3600) });
  const d = new Date(at);
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())}`;
}
