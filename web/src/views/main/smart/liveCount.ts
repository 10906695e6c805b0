// The editor's "Found n item(s)" line: asked a while after the last change,
// and an answer that arrives after a newer change is dropped.
import type { Timers } from "../model/toasts";

export const COUNT_WAIT_MS = 300;

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class LiveCount<T> {
  private timer: unknown = undefined;
  private generation = 0;
  private closed = false;

  constructor(
    private readonly ask: (query: T) => Promise<number>,
    /** null empties the line. */
    private readonly show: (count: number | null) => void,
    private readonly clock: Timers = realTimers,
  ) {}

  /** The rules changed: the line empties now, the count is asked later. */
  change(query: T): void {
    if (this.closed) return;
    const mine = ++this.generation;
    if (this.timer !== undefined) this.clock.clear(this.timer);
    this.show(null);
    this.timer = this.clock.set(() => {
      this.timer = undefined;
      this.ask(query).then(
        (n) => {
          if (!this.closed && mine === this.generation) this.show(typeof n === "number" && Number.isFinite(n) ? n : null);
        },
        () => {
          if (!this.closed && mine === this.generation) this.show(null);
        },
      );
    }, COUNT_WAIT_MS);
  }

  close(): void {
    this.closed = true;
    if (this.timer !== undefined) this.clock.clear(this.timer);
    this.timer = undefined;
  }
}
