// node --test bench/main-window/ — the bench's arithmetic, not its timings.
import assert from "node:assert/strict";
import { test } from "node:test";
import { dropped, longFrames, percentile, summarise } from "./figures.mjs";

test("percentile takes the nearest rank", () => {
  const values = Array.from({ length: 200 }, (_, i) => 200 - i); // 200..1, unsorted
  for (const [p, want] of [
    [0.5, 100],
    [0.99, 198],
    [1, 200],
    [0, 1],
  ]) {
    assert.equal(percentile(values, p), want, `p=${p}`);
  }
  assert.ok(Number.isNaN(percentile([], 0.5)));
});

test("summarise: the median of an even count is the middle pair's mean", () => {
  assert.deepEqual(summarise([4, 1, 3, 2]), { median: 2.5, min: 1, max: 4 });
  assert.deepEqual(summarise([5, 1, 9]), { median: 5, min: 1, max: 9 });
  assert.ok(Number.isNaN(summarise([]).median));
});

test("dropped counts every frame an interval skipped", () => {
  const frame = 16.7;
  // On time, a little late, one skipped, three skipped.
  assert.equal(dropped([16.7, 20, 33.4, 66.8], frame), 1 + 3);
  assert.equal(dropped([16, 17, 24.9], frame), 0);
  assert.ok(Number.isNaN(dropped([16.7], 0)));
});

test("longFrames gives each interval over the limit with the time it began", () => {
  assert.deepEqual(longFrames([16, 40, 16, 16, 33, 16], 32), [
    [16, 40],
    [88, 33],
  ]);
  assert.deepEqual(longFrames([16, 32], 32), []);
});
