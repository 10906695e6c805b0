// Whether the actions panel is open; its shortcut toggles it from the window's key handler.
import { useSyncExternalStore } from "react";

let open = false;
const listeners = new Set<() => void>();
const set = (v: boolean) => {
  open = v;
  for (const fn of [...listeners]) fn();
};
export const toggleActionsPanel = (): void => set(!open);
export const closeActionsPanel = (): void => set(false);
export const useActionsPanelOpen = (): boolean =>
  useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => open,
    () => open,
  );
