import type { Timers } from "../../../src/views/main/model/toasts";

/** Timers the test advances by hand. */
export class FakeClock implements Timers {
  now = 0;
  private next = 1;
  private pending = new Map<number, { at: number; fn: () => void }>();
  set(fn: () => void, ms: number) {
    const h = this.next++;
    this.pending.set(h, { at: this.now + ms, fn });
    return h;
  }
  clear(h: unknown) {
    this.pending.delete(h as number);
  }
  advance(ms: number) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.pending].filter(([, p]) => p.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
    }
    this.now = end;
  }
  get count() {
    return this.pending.size;
  }
}
