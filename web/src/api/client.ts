// The command frame: the keyed route, the library key, events. Plain calls
// are in ./call, re-exported here.
//
// The key is learned from `list_libraries` when this module loads. Should that
// call fail, the key would stay empty and every command that checks `lib`
// would fail until the next library switch; so a failed learning call is
// retried with back-off until it succeeds or a switch delivers the key, and a
// keyed call made meanwhile brings the next attempt forward and waits for it.
//
// The generated methods of the commands whose rows check `lib`
// (./generated/keyed) come through `keyed`; the others never carry a key.
//
// Events the back end declares are subscribed by name through subscribe,
// which gives the declared payload (./generated/commands `Events`); events
// whose senders are still to come go through subscribePlain.
import { inShell, invoke, listen } from "../shell/bridge";
import type { Args, ArgsParam, CommandArgs, CommandReply, KeyedCommand } from "./call";
import type { Events, LibrarySwitched } from "./generated/commands";

export { callCommand, callPlain } from "./call";
export type { Args, CommandArgs, CommandName, CommandReply, KeyedCommand, PlainCommand } from "./call";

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

export function callWithLib<T = unknown>(command: string, args: Args = {}): Promise<T> {
  const send = () => {
    const withLib: Args = { ...args };
    delete withLib.lib;
    withLib.lib = libraryKey;
    return invoke<T>(command, withLib);
  };
  // With the key known the call goes out now, not after the task that made it
  // (a whole first render) has ended.
  if (learned) return send();
  return keyReady().then(send);
}

type KeyedArgs<K extends KeyedCommand> = Omit<CommandArgs<K>, "lib">;

/** A declared command on the keyed route: `lib` is the client's to add, never the caller's. */
export function callCommandWithLib<K extends KeyedCommand>(
  command: K,
  ...[args]: ArgsParam<KeyedArgs<K>>
): Promise<CommandReply<K>> {
  return callWithLib<CommandReply<K>>(command, args ?? {});
}

/**
 * A declared command on the keyed route under a key the caller holds: a dialog
 * that outlives a library switch keeps the key it was opened with, so the back
 * end refuses its work instead of applying it to the library now open.
 */
export function callCommandWithKey<K extends KeyedCommand>(
  key: string,
  command: K,
  ...[args]: ArgsParam<KeyedArgs<K>>
): Promise<CommandReply<K>> {
  return invoke<CommandReply<K>>(command, { ...(args ?? {}), lib: key });
}

// The arguments, then the key a caller holds, if any.
type KeyedParams<K extends KeyedCommand> =
  Record<never, never> extends KeyedArgs<K>
    ? [args?: KeyedArgs<K>, key?: string]
    : [args: KeyedArgs<K>, key?: string];

/**
 * The method of a command that checks `lib`, as generated/keyed declares it:
 * sent with the open library's key, or with `key` when the caller passes the
 * key it was opened with.
 */
export function keyed<K extends KeyedCommand>(command: K) {
  return (...[args, key]: KeyedParams<K>): Promise<CommandReply<K>> => {
    const sent = (args ?? {}) as Args;
    return key === undefined
      ? callWithLib<CommandReply<K>>(command, sent)
      : invoke<CommandReply<K>>(command, { ...sent, lib: key });
  };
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
