// The command frame: plain and keyed routes, the library key, events.
//
// The key is learned from `list_libraries` when this module loads. Should that
// call fail, the key would stay empty and every command that checks `lib`
// would fail until the next library switch; so a failed learning call is
// retried with back-off until it succeeds or a switch delivers the key, and a
// keyed call made meanwhile brings the next attempt forward and waits for it.
import { inShell, invoke, listen } from "../shell/bridge";

export type Args = Record<string, unknown>;

interface LibraryEntry {
  key?: unknown;
  current?: unknown;
}

const FIRST_RETRY_MS = 500;
const MAX_RETRY_MS = 8000;

let libraryKey = "";
let learned = false;
let attempt: Promise<void> | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = FIRST_RETRY_MS;

export function getLibraryKey(): string {
  return libraryKey;
}

function adoptKey(key: string): void {
  libraryKey = key;
  learned = true;
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
}

function keyOfCurrent(reply: unknown): string {
  if (!Array.isArray(reply)) return "";
  const cur = (reply as LibraryEntry[]).find((e) => e && e.current === true);
  return cur && typeof cur.key === "string" ? cur.key : "";
}

function scheduleRetry(): void {
  // Outside the shell nothing will ever answer; do not spin.
  if (learned || retryTimer !== null || !inShell()) return;
  const delay = retryDelay;
  retryDelay = Math.min(retryDelay * 2, MAX_RETRY_MS);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void learnKey();
  }, delay);
}

function learnKey(): Promise<void> {
  if (learned) return Promise.resolve();
  if (attempt) return attempt;
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
  attempt = invoke("list_libraries", { lib: "" }).then(
    (reply) => {
      attempt = null;
      // A switch that arrived while this call ran holds the newer key.
      if (!learned) adoptKey(keyOfCurrent(reply));
    },
    () => {
      attempt = null;
      scheduleRetry();
    },
  );
  return attempt;
}

const firstLearning = learnKey();

/** Settles when the key is known or the current learning attempt has failed. */
export function keyReady(): Promise<void> {
  if (learned) return Promise.resolve();
  if (attempt) return attempt;
  // The first attempt failed; try again now rather than send an empty key.
  return retryTimer !== null ? learnKey() : firstLearning;
}

export function callPlain<T = unknown>(command: string, args: Args = {}): Promise<T> {
  return invoke<T>(command, args);
}

export async function callWithLib<T = unknown>(command: string, args: Args = {}): Promise<T> {
  if (command !== "list_libraries") await keyReady();
  const withLib: Args = { ...args };
  delete withLib.lib;
  withLib.lib = libraryKey;
  return invoke<T>(command, withLib);
}

/** Subscribes to an event; resolves to the function that ends the subscription. */
export function subscribe<T = unknown>(event: string, fn: (payload: T) => void): Promise<() => void> {
  return listen<T>(event, fn);
}

export interface LibrarySwitched {
  key: string;
  [k: string]: unknown;
}

/** Follows library switches: the key is updated before the callback runs. */
export function onLibrarySwitched(fn: (payload: LibrarySwitched) => void): Promise<() => void> {
  return listen<LibrarySwitched>("library-switched", (payload) => {
    if (payload && typeof payload.key === "string") adoptKey(payload.key);
    fn(payload);
  });
}
