// The main window's proofing duties while it is open: the album list, the
// pairing, the resume of an unfinished upload, the news poller, and the
// automatic apply of a new client selection. Everything here runs on the
// page's thread; the timers, "now", the window focus and the stores come in
// from outside so the cadence can be checked without waiting.
import type { FinalNewsEntry, NewActivity } from "../../../api/generated/commands";
import type * as keyed from "../../../api/generated/keyed";
import type * as plain from "../../../api/generated/plain";
import type { ProofAlbumListEntry, ProofStatus, ProofUpdateReply } from "../../../api/proofTypes";
import { isPlainObject } from "../../../settings/storage";
import { errorText } from "../model/toasts";
import { isUnreachable, proofUpdateErrorText } from "../model/proofModel";
import {
  finalsSignature,
  freshRounds,
  newRounds,
  newsAlerts,
  nextToApply,
  roundKey,
  roundParts,
  updateBlocked,
  watchKey,
  type Pairing,
  type SeenNews,
  type T,
} from "./activityRules";
import { isElsewhere } from "./boardModel";

export const FIRST_POLL_MS = 5_000;
export const POLL_EVERY_MS = 60_000;
export const FOCUS_POLL_AFTER_MS = 30_000;
export const RESUME_AFTER_MS = 4_000;
export const NOTIFIED_KEPT = 300;

export type DutiesClient = Pick<
  typeof plain,
  "proof_status" | "proof_check_new" | "proof_final_news" | "proof_retry_failed" | "proof_migrate_hearts" | "app_lock_status" | "show_notification"
> &
  Pick<typeof keyed, "proof_final_get" | "proof_update"> & {
    /** With the albums' access codes. */
    albums: () => Promise<ProofAlbumListEntry[]>;
  };

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
}

export interface Store {
  read: (key: string) => unknown;
  write: (key: string, value: unknown) => void;
}

export interface DutiesHost {
  t: T;
  focused: () => boolean;
  toast: (text: string, action?: { label: string; run: () => void }) => void;
  /** An automatic resume started: the bar for that album with its photo count; the returned function takes it away again. */
  resumed: (albumId: number, photoCount: number) => () => void;
  /** The result of an update; `goThere` for the "Details" of an applied selection, which first goes to the album's place. */
  showResult: (album: ProofAlbumListEntry, result: ProofUpdateReply, goThere: boolean) => void;
}

export interface DutiesState {
  albums: ProofAlbumListEntry[];
  pairing: Pairing;
  /** New submissions of watched albums, newer than what each album applied. */
  pending: NewActivity[];
  updating: boolean;
  /** Rises when finals news changed: the board rereads its finals. */
  finalsCounter: number;
  /** Unread client messages by album, as the last update of each counted them. */
  unread: ReadonlyMap<number, number>;
  /** The last call that needed the service got no answer; a later answer clears it. */
  unreachable: boolean;
  /** "Try again" was asked and nothing has answered since. */
  retrying: boolean;
  /** How many times "Try again" was asked: the mark a try leaves once its label is gone. */
  retries: number;
}

export const NOTIFIED_KEY = "quarn.proofNotified";
export const FINAL_SEEN_KEY = "quarn.proofFinalSeen";

function readNotified(store: Store): string[] {
  const v = store.read(NOTIFIED_KEY);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

function readSeenNews(store: Store): SeenNews {
  const v = store.read(FINAL_SEEN_KEY);
  if (!isPlainObject(v)) return {};
  const out: SeenNews = {};
  for (const [k, e] of Object.entries(v))
    if (isPlainObject(e) && typeof e.m === "number" && typeof e.r === "number") out[k] = { m: e.m, r: e.r };
  return out;
}

const notPaired = (e: unknown) => errorText(e).includes("proof-not-paired");

export class ProofDuties {
  private state: DutiesState = { albums: [], pairing: { paired: false, error: null, system: null, generation: 0 }, pending: [], updating: false, finalsCounter: 0, unread: new Map(), unreachable: false, retrying: false, retries: 0 };
  private listeners = new Set<() => void>();
  private rounds: NewActivity[] = [];
  private key = "";
  private pollTimer: unknown = null;
  private polling = false;
  private pollAgain = false;
  private stopped = false;
  private lastPollAt: number | null = null;
  private pollCount = 0;
  private finalSigs = new Map<number, string>();
  private newsSig = "";
  private applied = new Map<number, number>();
  private applying = false;
  /** Submissions tried since the last poll: tried again only after the next one. */
  private tried = new Set<string>();
  private resumeTimer: unknown = null;
  private autoResumed = new Set<number>();
  private zoomTitles = new Map<number, string>();
  private waitingToasts: { text: string; action?: { label: string; run: () => void } }[] = [];
  private disposed = false;
  /** The pairing last checked (server and device; "" for none), unknown before the first check. */
  private pairedWith: string | undefined = undefined;

  constructor(
    private readonly client: DutiesClient,
    private host: DutiesHost,
    private readonly timers: Timers,
    private readonly store: Store,
  ) {}

  /** The window's current callbacks; the duties read them at each use. */
  setHost(host: DutiesHost): void {
    this.host = host;
  }

  getState = (): DutiesState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<DutiesState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    if ("albums" in patch || "pending" in patch) this.state.pending = freshRounds(this.rounds, this.state.albums);
    for (const fn of this.listeners) fn();
    if ("albums" in patch || "pairing" in patch) this.rekey();
    if ("albums" in patch || "pending" in patch || "updating" in patch) void this.autoApply();
  }

  /** What a call that needed the service came to: an answer, or none at all. Other failures tell nothing. */
  serviceAnswered(answered: boolean): void {
    if (this.state.unreachable === !answered && !this.state.retrying) return;
    this.set({ unreachable: !answered, retrying: false });
  }

  private heard(e: unknown): void {
    if (isUnreachable(e)) this.serviceAnswered(false);
  }

  /** "Try again": the news poll now, and every finals state read again. */
  retryService(): void {
    this.set({ retrying: true, retries: this.state.retries + 1, finalsCounter: this.state.finalsCounter + 1 });
    this.poll();
  }

  /** The window opened: the list, the pairing, and the library's duties. */
  start(): void {
    this.disposed = false;
    void this.reloadAlbums();
    void this.checkPairing();
    this.libraryOpened();
  }

  /** At start and after each library switch: hearts of the older scheme move, and an unfinished upload resumes. */
  libraryOpened(): void {
    // Album ids name another library's albums now.
    if (this.state.unread.size > 0) this.set({ unread: new Map() });
    this.client.proof_migrate_hearts().then(
      (n) => {
        if (n > 0) void this.reloadAlbums();
      },
      () => {},
    );
    if (this.resumeTimer !== null) this.timers.clearTimeout(this.resumeTimer);
    this.resumeTimer = this.timers.setTimeout(() => {
      this.resumeTimer = null;
      void this.resume();
    }, RESUME_AFTER_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.stopPolling();
    if (this.resumeTimer !== null) this.timers.clearTimeout(this.resumeTimer);
    this.resumeTimer = null;
    this.key = "";
  }

  reloadAlbums(): Promise<void> {
    return this.client.albums().then(
      (albums) => this.set({ albums }),
      () => this.set({ albums: [] }),
    );
  }

  checkPairing(): Promise<void> {
    const checked = (paired: boolean, error: string | null, who: string, system: string | null = null) => {
      const changed = this.pairedWith !== undefined && this.pairedWith !== who;
      this.pairedWith = who;
      this.set({ pairing: { paired, error, system, generation: this.state.pairing.generation + 1 } });
      // Which albums are the paired server's, and what is last known of the others, comes with the list.
      if (changed) void this.reloadAlbums();
    };
    return this.client.proof_status().then(
      (s) => {
        const error = s.account ? null : (s.accountError ?? null);
        const system = s.account ? null : (s.accountErrorSystem ?? null);
        checked(!!s.account, error, s.account ? `${s.account.serverUrl}\n${s.account.deviceId}` : error ? "unreadable" : "", system);
      },
      () => checked(false, null, ""),
    );
  }

  // ---- Resume ----

  private async resume(): Promise<void> {
    if (this.disposed) return;
    let status: ProofStatus;
    let albums: ProofAlbumListEntry[];
    try {
      status = await this.client.proof_status();
      if (!status.account || (status.busyAlbum !== null && status.busyAlbum !== undefined)) return;
      albums = await this.client.albums();
    } catch {
      return;
    }
    if (this.disposed) return;
    const candidates = albums.filter((a) => {
      // Another server's album waits for that server to be paired again.
      if (a.busy || a.failedCount > 0 || isElsewhere(a)) return false;
      if (a.status === "uploading") return a.readyCount < a.photoCount;
      if (a.status === "published") {
        const pendingZoom = a.readyCount - a.zoomDoneCount;
        return pendingZoom > 0 && a.zoomFailedCount < pendingZoom;
      }
      return false;
    });
    candidates.sort((a, b) => b.createdMs - a.createdMs);
    const a = candidates[0];
    if (!a) return;
    this.autoResumed.add(a.id);
    const unwatch = this.host.resumed(a.id, a.photoCount);
    // Told only once the job started; a refused retry starts no job, so no end would ever close its bar.
    this.client.proof_retry_failed({ albumId: a.id }).then(
      () => {
        if (!this.disposed) this.host.toast(this.host.t("proof.autoResumed", { name: a.title }));
      },
      () => {
        this.autoResumed.delete(a.id);
        unwatch();
      },
    );
  }

  /** At the end of a job's zoom phase: its toast, for a resumed album only when it finished the rest. */
  zoomEnded(p: { albumLocalId: number; done: number; total: number; failed: number }): void {
    const id = p.albumLocalId;
    const name = this.zoomTitles.get(id) ?? this.state.albums.find((a) => a.id === id)?.title ?? "";
    if (p.failed > 0) this.host.toast(this.host.t("proof.zoomFailed", { name, count: p.failed }));
    else if (this.zoomTitles.has(id) && p.done >= p.total) this.host.toast(this.host.t("proof.autoResumedDone", { name }));
    this.zoomTitles.delete(id);
  }

  /**
   * A job ended. Returns true when the result dialog should stay shut: an automatic
   * resume that published cleanly goes on with its zoom phase in the bar.
   */
  jobDone(d: { albumLocalId: number; title: string; published: boolean; cancelled: boolean; error?: string | null; failed: unknown[]; failedMore: number }): boolean {
    const id = d.albumLocalId;
    const quiet = this.autoResumed.has(id) && d.published && !d.error && !d.cancelled && d.failed.length + d.failedMore === 0;
    this.autoResumed.delete(id);
    if (quiet) this.zoomTitles.set(id, d.title);
    void this.reloadAlbums();
    return quiet;
  }

  // ---- Poller ----

  private rekey(): void {
    const key = watchKey(this.state.albums, this.state.pairing);
    if (key === this.key) return;
    this.key = key;
    this.stopPolling();
    this.stopped = false;
    if (key === "") {
      this.rounds = [];
      this.set({ pending: [] });
      return;
    }
    this.pollTimer = this.timers.setTimeout(() => this.tick(), FIRST_POLL_MS);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) this.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.pollAgain = false;
  }

  private tick(): void {
    this.pollTimer = this.timers.setTimeout(() => this.tick(), POLL_EVERY_MS);
    this.poll();
  }

  /** The window gained focus: a poll when the last began long enough ago, and the toasts that waited. */
  focused(): void {
    const waiting = this.waitingToasts;
    this.waitingToasts = [];
    for (const w of waiting) this.host.toast(w.text, w.action);
    if (this.key === "" || this.stopped) return;
    if (this.lastPollAt === null || this.timers.now() - this.lastPollAt > FOCUS_POLL_AFTER_MS) this.poll();
  }

  private poll(): void {
    if (this.disposed || this.stopped || this.key === "") return;
    if (this.polling) {
      this.pollAgain = true;
      return;
    }
    this.polling = true;
    this.lastPollAt = this.timers.now();
    const key = this.key;
    void this.pollOnce(key).finally(() => {
      this.polling = false;
      if (this.pollAgain && this.key === key) {
        this.pollAgain = false;
        this.poll();
      }
    });
  }

  private async pollOnce(key: string): Promise<void> {
    const stillOn = () => !this.disposed && !this.stopped && this.key === key;
    try {
      const rounds = await this.client.proof_check_new();
      if (!stillOn()) return;
      this.serviceAnswered(true);
      this.rounds = rounds;
      this.pollCount++;
      this.tried.clear();
      const { fresh, seen } = newRounds(rounds, this.state.albums, readNotified(this.store));
      if (fresh.length > 0) {
        this.store.write(NOTIFIED_KEY, seen.slice(-NOTIFIED_KEPT));
        this.announce(fresh);
      }
      this.set({ pending: [] });
    } catch (e) {
      if (notPaired(e) && this.key === key) {
        this.stopped = true;
        this.stopPolling();
        return;
      }
      if (stillOn()) this.heard(e);
    }
    if (!stillOn()) return;
    try {
      const news = await this.client.proof_final_news();
      if (!stillOn()) return;
      this.finalsNews(news);
    } catch (e) {
      if (notPaired(e) && this.key === key) {
        this.stopped = true;
        this.stopPolling();
      }
    }
  }

  private announce(fresh: NewActivity[]): void {
    if (this.host.focused()) return;
    const t = this.host.t;
    for (const r of fresh) {
      const body = t("proof.newBody", { name: r.client || t("proof.newSomeone"), album: r.title, parts: roundParts(r, t).join(", ") });
      this.client.show_notification({ title: t("proof.newTitle"), body }).catch(() => {});
    }
  }

  private finalsNews(news: FinalNewsEntry[]): void {
    const t = this.host.t;
    const { alerts, seen, changed } = newsAlerts(news, readSeenNews(this.store));
    if (changed) this.store.write(FINAL_SEEN_KEY, seen);
    const sig = news.map((e) => [e.albumId, e.unread, e.changes, e.approvedAt ?? "", e.lastMessageAt ?? "", e.lastReviewAt ?? ""].join(":")).join("|");
    if (sig !== this.newsSig) {
      this.newsSig = sig;
      this.set({ finalsCounter: this.state.finalsCounter + 1 });
    }
    const moved = finalsSignature(news, this.finalSigs);
    this.finalSigs = moved.next;
    for (const id of moved.albumIds)
      this.client.proof_final_get({ albumId: id }).then(
        () => this.serviceAnswered(true),
        (e: unknown) => {
          this.finalSigs.delete(id);
          this.heard(e);
        },
      );
    for (const a of alerts) {
      const e = a.entry;
      const [title, body] =
        a.kind === "review"
          ? [t("final.newReviewTitle"), t("final.newReviewBody", { album: e.title, n: e.changes })]
          : [t("final.newMsgTitle"), t("final.newMsgBody", { album: e.title, n: e.unread })];
      if (this.host.focused()) this.host.toast(body);
      else this.client.show_notification({ title, body }).catch(() => {});
    }
  }

  // ---- Apply ----

  private record(albumId: number, seq: number | null | undefined): void {
    if (typeof seq !== "number") return;
    this.applied.set(albumId, Math.max(seq, this.applied.get(albumId) ?? 0));
  }

  /** An update's count of unread messages; one the service could not give leaves the last. */
  private countUnread(albumId: number, n: number | null | undefined): void {
    if (typeof n !== "number" || (this.state.unread.get(albumId) ?? 0) === n) return;
    const unread = new Map(this.state.unread);
    if (n > 0) unread.set(albumId, n);
    else unread.delete(albumId);
    this.set({ unread });
  }

  private async autoApply(): Promise<void> {
    if (this.disposed || this.applying || this.state.updating) return;
    const byId = new Map(this.state.albums.map((a) => [a.id, a]));
    const open = this.state.pending.filter((r) => byId.has(r.albumId) && !this.tried.has(roundKey(byId.get(r.albumId), r)));
    const r = nextToApply(open, this.applied);
    if (!r) return;
    const album = byId.get(r.albumId);
    if (!album) return;
    this.applying = true;
    let go: boolean;
    try {
      const locked = await this.client.app_lock_status().then(
        (s) => s.locked,
        () => false,
      );
      const status = await this.client.proof_status();
      go = !updateBlocked(locked, status.busyAlbum, this.state.updating);
    } catch {
      go = false;
    }
    if (!go || this.disposed) {
      this.applying = false;
      return;
    }
    this.tried.add(roundKey(album, r));
    this.set({ updating: true });
    const t = this.host.t;
    try {
      const result = await this.client.proof_update({ albumId: album.id });
      this.serviceAnswered(true);
      this.record(album.id, result.report?.appliedSeq);
      this.countUnread(album.id, result.unread);
      void this.reloadAlbums();
      if (result.report) {
        const text = t("proof.autoApplied", { name: result.report.client || r.client || t("proof.newSomeone"), album: album.title, parts: roundParts(r, t).join(", ") });
        const action = { label: t("proof.autoView"), run: () => this.host.showResult(album, result, true) };
        if (this.host.focused()) this.host.toast(text, action);
        else this.waitingToasts.push({ text, action });
      }
    } catch (e) {
      this.heard(e);
      this.host.toast(`${t("proof.update")}: ${proofUpdateErrorText(e, t)}`);
    } finally {
      this.applying = false;
      this.set({ updating: false });
    }
  }

  /** The toolbar's or the board's "Update". */
  async update(album: ProofAlbumListEntry): Promise<void> {
    const t = this.host.t;
    this.host.toast(t("proof.updating"));
    if (this.state.updating) return;
    this.set({ updating: true });
    try {
      const result = await this.client.proof_update({ albumId: album.id });
      this.serviceAnswered(true);
      this.record(album.id, result.report?.appliedSeq);
      this.countUnread(album.id, result.unread);
      this.host.showResult(album, result, false);
      void this.reloadAlbums();
    } catch (e) {
      this.heard(e);
      this.host.toast(`${t("proof.update")}: ${proofUpdateErrorText(e, t)}`);
    } finally {
      this.set({ updating: false });
      // A results round holds only selections: a final review and new messages come with the feed.
      this.poll();
    }
  }
}
