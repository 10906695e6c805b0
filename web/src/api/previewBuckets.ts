// The preview buckets alone, for the side windows, which load no command client.

/** A displayed size in device pixels, up to the preview bucket it needs. */
export function previewBucket(wanted: number): number {
  if (wanted <= 2560) return 2560;
  if (wanted <= 4096) return 4096;
  return 8192;
}
