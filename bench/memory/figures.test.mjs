// node --test bench/memory/ — bench-memory's arithmetic, not its figures.
import assert from "node:assert/strict";
import { test } from "node:test";
import { checkpoints, judge, memoryOf, peakOf, sampleAt, statusKiB } from "./figures.mjs";

// As /proc/PID/status has it: the high-water mark far above the resident size
// of the moment, as after a spike that came and went between two samples.
const STATUS = `Name:\tmarlun-studio
VmPeak:\t 4188736 kB
VmSize:\t 4120000 kB
VmHWM:\t 1016832 kB
VmRSS:\t  318464 kB
RssAnon:\t  250000 kB
Threads:\t42
`;

test("statusKiB reads each field by its whole name", () => {
  for (const [name, want] of [
    ["VmHWM", 1016832],
    ["VmRSS", 318464],
    ["VmPeak", 4188736],
    ["RssAnon", 250000],
    // Not a field of its own: "Rss" is only the start of "RssAnon".
    ["Rss", NaN],
    ["Threads", NaN],
  ]) {
    assert.deepEqual(statusKiB(STATUS, name), want, name);
  }
});

test("memoryOf reads this process's own figures, and NaN for a process that is gone", () => {
  const own = memoryOf(process.pid);
  assert.ok(own.rss > 0 && own.hwm >= own.rss, JSON.stringify(own));
  assert.deepEqual(memoryOf(2 ** 30), { rss: NaN, hwm: NaN });
});

// One second apart; the back end's resident size spikes to 990 MB between
// the samples at 2 and 3 s, which only its high-water mark keeps.
const MB = 1024;
const samples = [
  { t: 0, back: { rss: 300 * MB, hwm: 320 * MB }, web: { rss: 250 * MB, hwm: 260 * MB } },
  { t: 1, back: { rss: 310 * MB, hwm: 320 * MB }, web: { rss: NaN, hwm: NaN } },
  { t: 2, back: { rss: 400 * MB, hwm: 400 * MB }, web: { rss: 500 * MB, hwm: 500 * MB } },
  { t: 3, back: { rss: 350 * MB, hwm: 990 * MB }, web: { rss: 480 * MB, hwm: 520 * MB } },
  { t: 4, back: { rss: 330 * MB, hwm: 990 * MB }, web: { rss: 470 * MB, hwm: 520 * MB } },
];

test("peakOf is the largest high-water mark and when it was first read, never the largest sampled size", () => {
  assert.deepEqual(peakOf(samples, "back"), { kib: 990 * MB, t: 3 });
  // The sample where the process could not be read counts for nothing.
  assert.deepEqual(peakOf(samples, "web"), { kib: 520 * MB, t: 3 });
  assert.equal(peakOf(samples.slice(1, 2), "web"), null);
  assert.equal(peakOf([], "back"), null);
});

test("sampleAt takes the last sample at or before the time, with half a second's slack", () => {
  assert.equal(sampleAt(samples, 2).t, 2);
  assert.equal(sampleAt(samples, 2.4).t, 2);
  assert.equal(sampleAt(samples, 2.6).t, 3);
  assert.equal(sampleAt(samples, 99).t, 4);
  assert.equal(sampleAt(samples, -1), null);
});

test("checkpoints keeps the minutes a mix passes before its end", () => {
  assert.deepEqual(checkpoints([4, 5, 10, 20, 25, 30], 25 * 60 + 3), [240, 300, 600, 1200, 1500]);
  assert.deepEqual(checkpoints([4, 5, 10, 20, 25, 30], 25 * 60), [240, 300, 600, 1200]);
  assert.deepEqual(checkpoints([4, 5], 60), []);
});

test("judge: a figure over its target or missing is missed, and the ratio is the worst figure over its target", () => {
  const { rows, ratio } = judge([
    ["end", 450 * MB, 500 * MB],
    ["web end", 660 * MB, 600 * MB],
    ["idle", 350 * MB, 350 * MB],
  ]);
  assert.deepEqual(
    rows.map((r) => [r.name, r.met]),
    [
      ["end", true],
      ["web end", false],
      ["idle", true],
    ],
  );
  assert.equal(ratio, 1.1);
  const missing = judge([
    ["end", 100, 500],
    ["web idle", NaN, 450],
  ]);
  assert.equal(missing.rows[1].met, false);
  assert.equal(missing.ratio, Infinity);
});
