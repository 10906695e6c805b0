// The command frame: plain and keyed routes, the library key, events.
//
// The key is learned from `list_libraries` when this module loads. Should that
// call fail, the key would stay empty and every command that checks `lib`
// would fail until the next library switch; so a failed learning call is
// retried with back-off until it succeeds or a switch delivers the key, and a
// keyed call made meanwhile brings the next attempt forward and waits for it.
//
// A command the back end declares as a unit has its types in
// ./generated/commands (written by the C++ build's marlun-ts-types): its
// module calls it through callCommand / callCommandWithLib, which take the
// declared arguments and give the declared reply. The others still go
// through callPlain / callWithLib; once a command's unit lands, its method
// changes only the function it calls.
//
// Events the back end declares are subscribed by name through subscribe,
// which gives the declared payload (./generated/commands `Events`); events
// whose senders are still to come go through subscribePlain.
import { inShell, invoke, listen } from "../shell/bridge";
import type { Commands, Events, LibrarySwitched } from "./generated/commands";

export type Args = Record<string, unknown>;

interface LibraryEntry {
  key?: unknown;
  current?: unknown;
  name?: unknown;
}

const FIRST_RETRY_MS = 500;
const MAX_RETRY_MS = 8000;

let libraryKey = "";
let libraryName: string | null = null;
let learned = false;
let attempt: Promise<void> | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = FIRST_RETRY_MS;

export function getLibraryKey(): string {
  return libraryKey;
}

/** The open library's name as the key's learning call or the last switch gave it; null before either. */
export function getLibraryName(): string | null {
  return libraryName;
}

function adoptKey(key: string): void {
  libraryKey = key;
  learned = true;
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
}

function currentEntry(reply: unknown): LibraryEntry | undefined {
  return Array.isArray(reply) ? (reply as LibraryEntry[]).find((e) => e && e.current === true) : undefined;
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
      if (!learned) {
        const cur = currentEntry(reply);
        adoptKey(cur && typeof cur.key === "string" ? cur.key : "");
        if (cur && typeof cur.name === "string") libraryName = cur.name;
      }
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

export function callWithLib<T = unknown>(command: string, args: Args = {}): Promise<T> {
  const send = () => {
    const withLib: Args = { ...args };
    delete withLib.lib;
    withLib.lib = libraryKey;
    return invoke<T>(command, withLib);
  };
  // With the key known the call goes out now, not after the task that made it
  // (a whole first render) has ended.
  if (command === "list_libraries" || learned) return send();
  return keyReady().then(send);
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandReply<K extends CommandName> = Commands[K]["reply"];

// The arguments may be left out when none of them is required (an object
// without keys fits them).
type ArgsParam<A> = Record<never, never> extends A ? [args?: A] : [args: A];

/** A declared command on the plain route. */
export function callCommand<K extends CommandName>(
  command: K,
  ...[args]: ArgsParam<CommandArgs<K>>
): Promise<CommandReply<K>> {
  // The records are interfaces, which have no index signature to match Args.
  return callPlain<CommandReply<K>>(command, (args ?? {}) as Args);
}

/** A declared command on the keyed route: `lib` is the client's to add, never the caller's. */
export function callCommandWithLib<K extends CommandName>(
  command: K,
  ...[args]: ArgsParam<Omit<CommandArgs<K>, "lib">>
): Promise<CommandReply<K>> {
  return callWithLib<CommandReply<K>>(command, args ?? {});
}

/**
 * A declared command on the keyed route under a key the caller holds: a dialog
 * that outlives a library switch keeps the key it was opened with, so the back
 * end refuses its work instead of applying it to the library now open.
 */
export function callCommandWithKey<K extends CommandName>(
  key: string,
  command: K,
  ...[args]: ArgsParam<Omit<CommandArgs<K>, "lib">>
): Promise<CommandReply<K>> {
  return invoke<CommandReply<K>>(command, { ...(args ?? {}), lib: key });
}

export type EventName = keyof Events;
export type EventPayload<K extends EventName> = Events[K];

/** Subscribes to a declared event; resolves to the function that ends the subscription. */
export function subscribe<K extends EventName>(event: K, fn: (payload: Events[K]) => void): Promise<() => void> {
  return listen<Events[K]>(event, fn);
}

/** An event no back-end unit sends yet: its payload is the subscriber's to read. */
export function subscribePlain(event: string, fn: (payload: unknown) => void): Promise<() => void> {
  return listen(event, fn);
}

/** Follows library switches: the key is updated before the callback runs. */
export function onLibrarySwitched(fn: (payload: LibrarySwitched) => void): Promise<() => void> {
  return subscribe("library-switched", (payload) => {
    // A page's own test double may leave keys out.
    if (payload && typeof payload.key === "string") {
      adoptKey(payload.key);
      libraryName = typeof payload.name === "string" ? payload.name : null;
    }
    fn(payload);
  });
}
