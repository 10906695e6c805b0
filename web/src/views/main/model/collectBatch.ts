// Items arriving from the browser extension come in bursts; they are gathered and told once.
import type { Timers } from "./toasts";

export interface CollectPayload {
  added?: number[];
  duplicates?: number[];
  folderId?: number | null;
}

export interface CollectBatch {
  added: number[];
  duplicates: number[];
  /** The folder named by the last payload that named one. */
  folderId: number | null;
}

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

  push(p: CollectPayload): void {
    const b = (this.batch ??= { added: [], duplicates: [], folderId: null });
    for (const id of p.added ?? []) if (Number.isFinite(id)) b.added.push(id);
    for (const id of p.duplicates ?? []) if (Number.isFinite(id)) b.duplicates.push(id);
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
