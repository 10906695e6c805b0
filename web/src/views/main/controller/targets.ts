// The label rule of item commands.

/** Setting a label every target already has clears it. */
export function labelToSet(current: readonly (string | null | undefined)[], color: string): string | null {
  return current.length > 0 && current.every((l) => l === color) ? null : color;
}
