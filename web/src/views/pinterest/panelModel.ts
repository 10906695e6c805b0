// The side panel's list rules, apart from the view so that they are tested alone.
import type { PanelPictureRow } from "../../api/generated/commands";

/**
 * The choice after a load: the newest picture when nothing was chosen, the
 * chosen one is gone, or a newer one was handed over since; else it stays.
 */
export function chooseAfterLoad(list: readonly PanelPictureRow[], chosen: number | null): number | null {
  if (list.length === 0) return chosen;
  const last = list[list.length - 1].key;
  if (chosen === null || !list.some((p) => p.key === chosen) || last > chosen) return last;
  return chosen;
}

/** The list without `key`; removing the chosen picture chooses the last one left. */
export function removePicture(
  list: readonly PanelPictureRow[],
  key: number,
  chosen: number | null,
): { list: PanelPictureRow[]; chosen: number | null } {
  const rest = list.filter((p) => p.key !== key);
  if (chosen !== key) return { list: rest, chosen };
  return { list: rest, chosen: rest.length > 0 ? rest[rest.length - 1].key : null };
}

/** One step along the list from the chosen picture, stopping at the ends. */
export function stepChoice(list: readonly PanelPictureRow[], chosen: number | null, delta: 1 | -1): number | null {
  if (list.length === 0) return chosen;
  const at = list.findIndex((p) => p.key === chosen);
  if (at < 0) return list[list.length - 1].key;
  return list[Math.min(list.length - 1, Math.max(0, at + delta))].key;
}

/** Whole numbers grouped by threes with dots, the Vietnamese way: 12000 → "12.000". */
export function groupDigits(n: number): string {
  const digits = String(Math.trunc(Math.abs(n)));
  let out = digits.slice(0, ((digits.length - 1) % 3) + 1);
  for (let i = out.length; i < digits.length; i += 3) out += "." + digits.slice(i, i + 3);
  return n < 0 ? "-" + out : out;
}

/** "6.000 × 4.000", or nothing when either side is unknown. */
export function sizeCaption(p: Pick<PanelPictureRow, "width" | "height">): string | null {
  return p.width > 0 && p.height > 0 ? `${groupDigits(p.width)} × ${groupDigits(p.height)}` : null;
}
