import { afterEach, expect, test, vi } from "vitest";
import type { ConvertDone, ConvertProgress } from "../../../src/api/convert";
import { simulatedConvertBackend } from "../../../src/views/main/convert/convertBackend";

afterEach(() => vi.useRealTimers());

test("outside the shell a run of two files ticks every 400 ms and ends done", async () => {
  vi.useFakeTimers();
  const sim = simulatedConvertBackend();
  const seen: ConvertProgress[] = [];
  const ends: ConvertDone[] = [];
  await sim.onProgress((p) => seen.push(p));
  await sim.onDone((r) => ends.push(r));
  await sim.convert_start({ ids: [1, 2], options: { kind: "heicToJpg", quality: 90, maxEdge: null }, dest: { kind: "app" } }, "k");
  expect((await sim.convert_info()).running).toBe(true);
  await expect(sim.convert_start({ ids: [3], options: { kind: "heicToJpg", quality: 90, maxEdge: null }, dest: { kind: "app" } }, "k")).rejects.toBe("busy");
  vi.advanceTimersByTime(399);
  expect(seen).toHaveLength(0);
  vi.advanceTimersByTime(1);
  expect(seen[0]).toMatchObject({ done: 0, total: 2, fraction: 0.5 });
  vi.advanceTimersByTime(1200);
  expect(ends).toEqual([expect.objectContaining({ made: 2, cancelled: false, error: null })]);
  expect((await sim.convert_info()).running).toBe(false);
});

test("a cancelled simulated run ends with what it made", async () => {
  vi.useFakeTimers();
  const sim = simulatedConvertBackend();
  const ends: ConvertDone[] = [];
  await sim.onDone((r) => ends.push(r));
  await sim.convert_start({ ids: [1, 2, 3], options: { kind: "pngToWebp", quality: 90, maxEdge: null }, dest: { kind: "beside" } }, "k");
  vi.advanceTimersByTime(800);
  await sim.convert_cancel();
  vi.advanceTimersByTime(400);
  expect(ends).toEqual([expect.objectContaining({ made: 1, cancelled: true })]);
});
