// What the conversion dialog calls: the shell's commands and events, or, in a
// plain browser (design work), a stand-in that ticks through made-up files.
import type { ConvertDone, ConvertProgress } from "../../../api/convert";
import { onConvertDone, onConvertProgress } from "../../../api/events";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { inShell } from "../../../shell/bridge";

export type ConvertBackend = Pick<typeof plain, "convert_info" | "convert_cancel"> &
  Pick<typeof keyed, "convert_start"> & {
  onProgress: typeof onConvertProgress;
  onDone: typeof onConvertDone;
};

export const shellConvertBackend: ConvertBackend = {
  convert_info: plain.convert_info,
  convert_start: keyed.convert_start,
  convert_cancel: plain.convert_cancel,
  onProgress: onConvertProgress,
  onDone: onConvertDone,
};

export const SIMULATION_TICK_MS = 400;

/** Each file takes two ticks; sizes shrink to two fifths. */
export function simulatedConvertBackend(tickMs = SIMULATION_TICK_MS): ConvertBackend {
  const progress = new Set<(p: ConvertProgress) => void>();
  const done = new Set<(r: ConvertDone) => void>();
  let timer: ReturnType<typeof setInterval> | null = null;
  let state = { done: 0, total: 0, half: false, cancel: false };
  const finish = (cancelled: boolean) => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    const made = state.done;
    const r: ConvertDone = {
      ids: [],
      made,
      failed: [],
      skipped: 0,
      cancelled,
      bytesBefore: made * 5_000_000,
      bytesAfter: made * 2_000_000,
      dir: "/tmp/Conversions",
      error: null,
    };
    for (const fn of [...done]) fn(r);
  };
  const listen = <T>(set: Set<(x: T) => void>, fn: (x: T) => void) => {
    set.add(fn);
    return Promise.resolve(() => void set.delete(fn));
  };
  return {
    convert_info: () => Promise.resolve({ dir: "/tmp/Conversions", video: true, running: timer !== null }),
    convert_start: ({ ids }) => {
      if (timer !== null) return Promise.reject("busy");
      state = { done: 0, total: ids.length, half: false, cancel: false };
      timer = setInterval(() => {
        if (state.cancel) return finish(true);
        if (state.half) {
          state.done += 1;
          state.half = false;
        } else state.half = true;
        if (state.done >= state.total) return finish(false);
        const p = { done: state.done, total: state.total, current: `IMG_${1000 + state.done}.HEIC`, fraction: state.half ? 0.5 : 0 };
        for (const fn of [...progress]) fn(p);
      }, tickMs);
      return Promise.resolve(ids.length);
    },
    convert_cancel: () => {
      state.cancel = true;
      return Promise.resolve(null);
    },
    onProgress: (fn) => listen(progress, fn),
    onDone: (fn) => listen(done, fn),
  };
}

let simulated: ConvertBackend | null = null;

/** The shell's backend, else one stand-in shared by every dialog of the page. */
export function convertBackend(): ConvertBackend {
  if (inShell()) return shellConvertBackend;
  simulated ??= simulatedConvertBackend();
  return simulated;
}
