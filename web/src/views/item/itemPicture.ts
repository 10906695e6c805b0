// The item window's quick first picture: a preview sized for the window,
// shown while the full one (the largest preview) arrives and decodes.
import { previewBucket } from "../../api/previewBuckets";

const positive = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;

/**
 * The first picture's preview size: the bucket of the window's longer side in
 * device pixels. None without the item's size (100 % must come from the full
 * picture then), or when the bucket is more than half the full picture's
 * longer side (the file's, at most 8192): the full one is then cheap enough.
 */
export function firstPictureSize(
  width: number | null | undefined,
  height: number | null | undefined,
  windowLongSide: number,
  dpr: number,
): number | null {
  const longer = Math.max(positive(width) ? width : 0, positive(height) ? height : 0);
  if (longer <= 0) return null;
  const wanted = (positive(windowLongSide) ? windowLongSide : 1) * (positive(dpr) ? dpr : 1);
  const bucket = previewBucket(wanted);
  return bucket * 2 <= Math.min(longer, 8192) ? bucket : null;
}
