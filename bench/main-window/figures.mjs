// Small statistics over measured values (milliseconds or KiB).

export const FIRST_THUMBNAIL_MARK = "marlun:first-thumbnail";

/** The value below which a share `p` (0..1) of the values lie (nearest rank). */
export function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length, Math.max(1, Math.ceil(p * sorted.length)));
  return sorted[rank - 1];
}

export function summarise(values) {
  if (values.length === 0) return { median: NaN, min: NaN, max: NaN };
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median, min: sorted[0], max: sorted[sorted.length - 1] };
}

/**
 * Frames missed: an interval of more than one and a half display frames
 * skipped at least one; a long one counts every frame it skipped.
 */
export function dropped(intervals, frame) {
  if (!(frame > 0)) return NaN;
  let missed = 0;
  for (const t of intervals) if (t > 1.5 * frame) missed += Math.round(t / frame) - 1;
  return missed;
}

/**
 * The intervals longer than `limit`: each as [when it began, ms after the
 * first frame; how long it took], in order.
 */
export function longFrames(intervals, limit) {
  const out = [];
  let at = 0;
  for (const t of intervals) {
    if (t > limit) out.push([Math.round(at), Math.round(t)]);
    at += t;
  }
  return out;
}
