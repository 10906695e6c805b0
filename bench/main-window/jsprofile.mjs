// The page's script time at start-up, from JavaScriptCore's sampling profiler
// (its samples as profile.mjs gets them): which code the main thread ran in
// each start-up phase the page's marks bound. A sample is only taken while a
// script runs, so parsing and linking modules count, and so does style and
// layout that a script forces (under the line that asked); a paint does not.

/** What JavaScriptCore calls its own work on a module, by the frame's name. */
const MODULE_WORK = new Map([
  ["parseModule", "module parse"],
  ["moduleDeclarationInstantiation", "module link"],
]);

/**
 * The time one sample stands for, in ms: the median gap between samples in a
 * row (a gap over `idleMs` is time with no script running, not a sample's).
 */
export function sampleMs(timestampsSec, idleMs = 2) {
  const gaps = [];
  for (let i = 1; i < timestampsSec.length; i++) {
    const gap = (timestampsSec[i] - timestampsSec[i - 1]) * 1000;
    if (gap > 0 && gap <= idleMs) gaps.push(gap);
  }
  if (gaps.length === 0) return 0;
  gaps.sort((a, b) => a - b);
  return gaps[Math.floor(gaps.length / 2)];
}

/**
 * Where a sample's time goes: JavaScriptCore's module work by name, else the
 * file of its innermost frame with a place (`place(frame)` gives a source
 * file, or null). A built-in or host function without one (fetch, JSON.parse)
 * is named with the file that called it.
 */
export function category(frames, place) {
  const top = frames[0];
  if (!top) return "(no frame)";
  if (MODULE_WORK.has(top.name)) return MODULE_WORK.get(top.name);
  const own = place(top);
  if (own) return own;
  const caller = frames.slice(1).map(place).find((p) => p);
  return `${top.name || "(anonymous)"} (built-in)${caller ? ` from ${caller}` : ""}`;
}

/**
 * The samples of `dump` by phase: `phases` are [name, end] in page time (ms
 * since navigation start), in order; `pageNowMs` is the page's clock when the
 * dump was taken, which the last sample is taken to match. Samples after the
 * last end are left out. Per phase: its wall time, its samples' time and
 * that time by category, largest first.
 */
export function byPhase(dump, pageNowMs, phases, place) {
  const traces = dump.traces ?? [];
  const each = sampleMs(traces.map((t) => t.timestamp));
  const lastMs = traces.length ? traces[traces.length - 1].timestamp * 1000 : 0;
  const out = phases.map(([name, end], i) => ({
    name,
    wallMs: end - (i === 0 ? 0 : phases[i - 1][1]),
    scriptMs: 0,
    byCategory: new Map(),
  }));
  for (const t of traces) {
    const at = t.timestamp * 1000 - lastMs + pageNowMs;
    const i = phases.findIndex(([, end]) => at <= end);
    if (i < 0) continue;
    const c = category(t.frames ?? [], place);
    out[i].scriptMs += each;
    out[i].byCategory.set(c, (out[i].byCategory.get(c) ?? 0) + each);
  }
  for (const p of out) p.byCategory = [...p.byCategory].sort((a, b) => b[1] - a[1]);
  return out;
}

/** The tables of several runs' phases (same names), their times averaged. */
export function phaseTables(runs, top = 12) {
  const lines = [];
  const n = runs.length;
  for (let i = 0; i < (runs[0]?.length ?? 0); i++) {
    const wall = runs.reduce((a, r) => a + r[i].wallMs, 0) / n;
    const script = runs.reduce((a, r) => a + r[i].scriptMs, 0) / n;
    const merged = new Map();
    for (const r of runs) for (const [c, ms] of r[i].byCategory) merged.set(c, (merged.get(c) ?? 0) + ms / n);
    lines.push("", `${runs[0][i].name}: ${wall.toFixed(0)} ms, of which scripts ${script.toFixed(0)} ms`, "", "| ms | where |", "|---:|---|");
    for (const [c, ms] of [...merged].sort((a, b) => b[1] - a[1]).slice(0, top)) lines.push(`| ${ms.toFixed(1)} | ${c} |`);
  }
  return lines.join("\n");
}
