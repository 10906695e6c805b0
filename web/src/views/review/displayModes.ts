// The window-wide display mode grayscale (the body carries `is-grayscale`).
// Views showing it subscribe.
import { useSyncExternalStore } from "react";

interface Modes {
  grayscale: boolean;
}

let modes: Modes = { grayscale: false };
const listeners = new Set<() => void>();

function change(next: Partial<Modes>): void {
  modes = { ...modes, ...next };
  for (const fn of [...listeners]) fn();
}

export function subscribeModes(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
export const displayModes = (): Modes => modes;
export const useDisplayModes = (): Modes => useSyncExternalStore(subscribeModes, displayModes, displayModes);

export function toggleGrayscale(): void {
  const on = !modes.grayscale;
  document.body.classList.toggle("is-grayscale", on);
  change({ grayscale: on });
}
