// The window-wide display modes: grayscale (the body carries `is-grayscale`)
// and the main window kept on top. Views showing either subscribe.
import { useSyncExternalStore } from "react";
import { inShell, setAlwaysOnTop } from "../../shell/bridge";

interface Modes {
  grayscale: boolean;
  onTop: boolean;
}

let modes: Modes = { grayscale: false, onTop: false };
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

/** Flips the flag; inside the shell the window follows (its failure is only logged). */
export function toggleOnTop(): void {
  const on = !modes.onTop;
  change({ onTop: on });
  if (inShell()) setAlwaysOnTop(on).catch((e: unknown) => console.warn("on top", e));
}
