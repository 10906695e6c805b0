import { describe, expect, test } from "vitest";
import { COUNT_WAIT_MS, LiveCount } from "../../../src/views/main/smart/liveCount";
import type { Timers } from "../../../src/views/main/model/toasts";
import { deferred as deferredOf } from "../../deferred";

const deferred = () => deferredOf<number>();

// A clock the test moves by hand.
function manualClock() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  const clock: Timers = {
    set: (fn, ms) => {
      const h = next++;
      due.set(h, { at: now + ms, fn });
      return h;
    },
    clear: (h) => void due.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [h, d] of [...due]) {
      if (d.at <= now) {
        due.delete(h);
        d.fn();
      }
    }
  };
  return { clock, advance, pending: () => due.size };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("live count", () => {
  test("asks once, the wait after the last change, and empties the line on each change", async () => {
    const { clock, advance } = manualClock();
    const asked: string[] = [];
    const shown: (number | null)[] = [];
    const lc = new LiveCount<string>((q) => (asked.push(q), Promise.resolve(7)), (n) => shown.push(n), clock);
    lc.change("a");
    advance(COUNT_WAIT_MS - 1);
    lc.change("ab");
    advance(COUNT_WAIT_MS - 1);
    expect(asked).toEqual([]);
    advance(1);
    expect(asked).toEqual(["ab"]);
    await flush();
    expect(shown).toEqual([null, null, 7]);
  });

  test("an answer overtaken by a newer change is dropped", async () => {
    const { clock, advance } = manualClock();
    const answers = [deferred(), deferred()];
    let i = 0;
    const shown: (number | null)[] = [];
    const lc = new LiveCount<string>(() => answers[i++].promise, (n) => shown.push(n), clock);
    lc.change("old");
    advance(COUNT_WAIT_MS);
    lc.change("new");
    advance(COUNT_WAIT_MS);
    answers[1].resolve(2);
    await flush();
    answers[0].resolve(100);
    await flush();
    expect(shown).toEqual([null, null, 2]);
  });

  test("an old answer arriving after a change but before the new ask is dropped too", async () => {
    const { clock, advance } = manualClock();
    const first = deferred();
    const shown: (number | null)[] = [];
    const lc = new LiveCount<string>(() => first.promise, (n) => shown.push(n), clock);
    lc.change("a");
    advance(COUNT_WAIT_MS);
    lc.change("b");
    first.resolve(5);
    await flush();
    expect(shown).toEqual([null, null]);
  });

  test("a failure leaves the line empty", async () => {
    const { clock, advance } = manualClock();
    const shown: (number | null)[] = [];
    const lc = new LiveCount<string>(() => Promise.reject(new Error("no library")), (n) => shown.push(n), clock);
    lc.change("a");
    advance(COUNT_WAIT_MS);
    await flush();
    expect(shown).toEqual([null, null]);
  });

  test("nothing is asked or shown after closing", async () => {
    const { clock, advance, pending } = manualClock();
    const late = deferred();
    const shown: (number | null)[] = [];
    let asks = 0;
    const lc = new LiveCount<string>(() => (asks++, late.promise), (n) => shown.push(n), clock);
    lc.change("a");
    advance(COUNT_WAIT_MS);
    lc.change("b");
    lc.close();
    expect(pending()).toBe(0);
    late.resolve(3);
    await flush();
    expect(asks).toBe(1);
    expect(shown).toEqual([null, null]);
  });
});
