// bench-memory's arithmetic: a process's memory as /proc gives it, the
// figures taken from the samples, and the targets they are held to.
import { readFileSync } from "node:fs";

/** The KiB of the "NAME:  N kB" line of a /proc/PID/status text; NaN when it has none. */
export function statusKiB(text, name) {
  const m = new RegExp(`^${name}:\\s+(\\d+) kB$`, "m").exec(text);
  return m ? Number(m[1]) : NaN;
}

/**
 * A process's resident size now (VmRSS) and the largest it has been since
 * it started (VmHWM, which the kernel keeps: no spike between two samples
 * escapes it), in KiB; NaN for both once the process is gone.
 */
export function memoryOf(pid) {
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/status`, "utf8");
  } catch {
    return { rss: NaN, hwm: NaN };
  }
  return { rss: statusKiB(text, "VmRSS"), hwm: statusKiB(text, "VmHWM") };
}

/** The last sample taken at or before `t` seconds (half a second's slack), or null. */
export function sampleAt(samples, t) {
  return samples.filter((s) => s.t <= t + 0.5).at(-1) ?? null;
}

/**
 * One process's peak over the samples (`key` names it: "back", "web"): the
 * largest high-water mark read, and when it was first read, so within a
 * sampling interval of the moment the process reached it. Null when no sample
 * saw the process.
 */
export function peakOf(samples, key) {
  let peak = null;
  for (const s of samples) {
    const hwm = s[key]?.hwm;
    if (!Number.isFinite(hwm)) continue;
    if (peak === null || hwm > peak.kib) peak = { kib: hwm, t: s.t };
  }
  return peak;
}

/** The checkpoints, in seconds, that a mix of `seconds` passes: those before its end. */
export function checkpoints(minutes, seconds) {
  return minutes.map((m) => m * 60).filter((t) => t < seconds);
}

/**
 * The targets met or missed: each of `figures` is [name, value KiB, target KiB];
 * a value that could not be taken (NaN) counts as missed. The ratio is the
 * largest value over its target (at most 1: every target met), Infinity when
 * a figure is missing.
 */
export function judge(figures) {
  const rows = figures.map(([name, value, target]) => ({
    name,
    value,
    target,
    met: Number.isFinite(value) && value <= target,
  }));
  const ratio = Math.max(...rows.map((r) => (Number.isFinite(r.value) ? r.value / r.target : Infinity)));
  return { rows, ratio };
}
