// The main window kept above the others: one state, whichever view changes it
// (the inspector's pin, the shortcut) and every view that shows it.
import { useSyncExternalStore } from "react";
import { callCommand } from "../api/call";
import { inShell } from "./bridge";

let onTop = false;
// The state last asked of the window: a second press before the answer asks for the opposite again.
let asked = false;
const listeners = new Set<() => void>();

function set(value: boolean): void {
  onTop = value;
  for (const fn of [...listeners]) fn();
}

function subscribe(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export const keptOnTop = (): boolean => onTop;
export const useKeptOnTop = (): boolean => useSyncExternalStore(subscribe, keptOnTop, keptOnTop);

/**
 * Asks the window for the other state; the state follows the window's answer,
 * so a refusal leaves what is shown true (outside the shell it changes at once).
 */
export function toggleKeptOnTop(): Promise<void> {
  const next = !asked;
  asked = next;
  if (!inShell()) {
    set(next);
    return Promise.resolve();
  }
  return callCommand("plugin:window|set_always_on_top", { value: next }).then(
    () => {
      if (asked === next) set(next);
    },
    (e: unknown) => {
      if (asked === next) asked = onTop;
      console.warn("on top", e);
    },
  );
}
