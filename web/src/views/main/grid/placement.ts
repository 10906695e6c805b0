// Where the hover zoom shows its picture: beside the cell, in the roomiest
// of the four sides, never over the cell itself.
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const MARGIN = 10;
const MAX_SIDE = 480;

export function placePreview(cell: Box, viewW: number, viewH: number, itemW: number, itemH: number): Box {
  const w = itemW > 0 && itemH > 0 ? itemW : 3;
  const h = itemW > 0 && itemH > 0 ? itemH : 2;
  const right = cell.left + cell.width;
  const bottom = cell.top + cell.height;
  const areas: Box[] = [
    { left: MARGIN, top: MARGIN, width: viewW - 2 * MARGIN, height: cell.top - 2 * MARGIN },
    { left: MARGIN, top: bottom + MARGIN, width: viewW - 2 * MARGIN, height: viewH - MARGIN - (bottom + MARGIN) },
    { left: MARGIN, top: MARGIN, width: cell.left - 2 * MARGIN, height: viewH - 2 * MARGIN },
    { left: right + MARGIN, top: MARGIN, width: viewW - MARGIN - (right + MARGIN), height: viewH - 2 * MARGIN },
  ];
  let best = areas[0];
  let bestScale = -Infinity;
  for (const a of areas) {
    const s = Math.min(1, MAX_SIDE / w, MAX_SIDE / h, a.width / w, a.height / h);
    if (s > bestScale) {
      bestScale = s;
      best = a;
    }
  }
  const scale = Math.max(0, bestScale);
  const pw = w * scale;
  const ph = h * scale;
  const cx = cell.left + cell.width / 2;
  const cy = cell.top + cell.height / 2;
  const left = Math.max(best.left, Math.min(cx - pw / 2, best.left + best.width - pw));
  const top = Math.max(best.top, Math.min(cy - ph / 2, best.top + best.height - ph));
  return { left, top, width: pw, height: ph };
}

const two = (n: number) => String(n).padStart(2, "0");

/** Minutes and seconds, two digits each; hours first, unpadded, from an hour on. */
export function formatClock(seconds: number, withHours = true): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (withHours && h > 0) return `${h}:${two(m)}:${two(s % 60)}`;
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

/** The scrub time for a pointer at `fraction` of the width, to the hundredth of a second. */
export function scrubTime(duration: number, fraction: number): number {
  if (!Number.isFinite(duration) || duration <= 0) return 0;
  const f = Math.min(1, Math.max(0, fraction));
  return Math.round(duration * f * 100) / 100;
}
