// Items arriving from the browser extension come in bursts; they are gathered and told once.
import type { CollectBatch } from "../../../api/generated/commands";
import type { Timers } from "./toasts";

export const COLLECT_GATHER_MS = 2500;

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** Each payload restarts the wait; when it runs out the gathered batch is handed over. */
export class CollectGatherer {
  private batch: CollectBatch | null = null;
  private timer: unknown = undefined;

  constructor(
    private readonly onBatch: (b: CollectBatch) => void,
    private readonly clock: Timers = realTimers,
  ) {}

  /** The gathered batch keeps the folder of the last payload that named one. */
  push(p: CollectBatch): void {
    const b = (this.batch ??= { added: [], duplicates: [], folderId: null });
    b.added.push(...p.added);
    b.duplicates.push(...p.duplicates);
    if (typeof p.folderId === "number") b.folderId = p.folderId;
    if (this.timer !== undefined) this.clock.clear(this.timer);
    this.timer = this.clock.set(() => this.flush(), COLLECT_GATHER_MS);
  }

  private flush(): void {
    this.timer = undefined;
    const b = this.batch;
    this.batch = null;
    if (b) this.onBatch(b);
  }

  dispose(): void {
    if (this.timer !== undefined) this.clock.clear(this.timer);
    this.timer = undefined;
    this.batch = null;
  }
}

export interface BatchNotice {
  /** The message, or null when there is nothing to say. */
  text: string | null;
  /** The ids the "View" action reveals. */
  reveal: number[];
  added: number;
  duplicates: number;
}

/** The message of a gathered batch; duplicates count only when they are to be told. */
export function batchNotice(
  b: CollectBatch,
  notifyDuplicates: boolean,
  t: (key: string, params?: Readonly<Record<string, unknown>>) => string,
): BatchNotice {
  const a = b.added.length;
  const d = notifyDuplicates ? b.duplicates.length : 0;
  const parts: string[] = [];
  if (a > 0) parts.push(t("notify.extAdded", { n: a }));
  if (d > 0) parts.push(t("notify.extDuplicates", { n: d }));
  return {
    text: parts.length ? parts.join(". ") : null,
    reveal: a > 0 ? b.added : b.duplicates,
    added: a,
    duplicates: d,
  };
}

export interface CollectNoticeHost {
  settings: { notifyExtension: boolean; soundExtension: boolean; notifyDuplicates: boolean; collectAsk: boolean };
  t: (key: string, params?: Readonly<Record<string, unknown>>) => string;
  toast: (text: string, action?: { label: string; run: () => void }) => void;
  /** Shows the items, in the download folder when the batch names one. */
  show: (ids: number[], folderId: number | null) => void;
  /** Asks where to save the given items; absent while the window offers no such dialog. */
  askSave?: (ids: number[]) => void;
  playSound: () => void;
  notify: (title: string, body: string) => void;
  focused: () => boolean;
}

/**
 * One gathered batch told once: a sound for added items, a toast with "View" and a system notice
 * when the window is away. Duplicates are told even with the added-items notice off: saying
 * nothing would read as a save that never came.
 */
export function announceCollectBatch(b: CollectBatch, h: CollectNoticeHost): void {
  const notice = batchNotice(b, h.settings.notifyDuplicates, h.t);
  if (notice.text === null) return;
  if (notice.added > 0 && h.settings.soundExtension) h.playSound();
  if (h.settings.notifyExtension || notice.duplicates > 0) {
    h.toast(notice.text, { label: h.t("notify.view"), run: () => h.show(notice.reveal, b.folderId ?? null) });
    if (!h.focused()) h.notify(h.t("notify.extAddedTitle"), notice.text);
  }
  if (h.settings.collectAsk && notice.added > 0) h.askSave?.(b.added);
}
