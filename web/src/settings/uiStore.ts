// The one store of the interface settings: views read it through the hook
// and change it through `update`; the record is written 200 ms after the
// last change.
import { useSyncExternalStore } from "react";
import { applySettingsEffects } from "./effects";
import { loadUiSettings, saveUiSettings, type UiSettings } from "./uiSettings";

export type UiPatch = Partial<UiSettings> | ((old: UiSettings) => Partial<UiSettings>);

const SAVE_DELAY_MS = 200;

// Function properties, not methods: they are handed to React on their own.
export interface UiSettingsStore {
  get: () => UiSettings;
  update: (patch: UiPatch) => void;
  subscribe: (fn: () => void) => () => void;
  /** Writes a pending change at once (page hide, tests). */
  flush: () => void;
}

export function createUiSettingsStore(initial: UiSettings = loadUiSettings()): UiSettingsStore {
  let state = initial;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const subscribers = new Set<() => void>();

  const flush = () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    saveUiSettings(state);
  };

  return {
    get: () => state,
    update(patch) {
      const prev = state;
      const partial = typeof patch === "function" ? patch(prev) : patch;
      state = { ...prev, ...partial };
      applySettingsEffects(state, prev);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        saveUiSettings(state);
      }, SAVE_DELAY_MS);
      for (const fn of [...subscribers]) fn();
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
    flush,
  };
}

let shared: UiSettingsStore | null = null;

export function uiSettingsStore(): UiSettingsStore {
  if (!shared) {
    shared = createUiSettingsStore();
    if (typeof window !== "undefined") window.addEventListener("pagehide", () => shared?.flush());
  }
  return shared;
}

export function useUiSettings(): [UiSettings, (patch: UiPatch) => void] {
  const store = uiSettingsStore();
  const settings = useSyncExternalStore(store.subscribe, store.get, store.get);
  return [settings, store.update];
}
