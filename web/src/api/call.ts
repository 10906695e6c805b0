// Plain calls: a command sent as it is, without the library key. It keeps no
// state, so side windows call through it without the command client (which
// learns the key as soon as it loads).
//
// A command the back end declares as a unit has its types and its method in
// ./generated (written by the C++ build's marlun-ts-types): a command whose
// row checks `lib` is in generated/keyed and goes through the client, every
// other one is in generated/plain and comes here.
import { invoke } from "../shell/bridge";
import type { Commands, KeyedCommand } from "./generated/commands";

export type { KeyedCommand };
export type Args = Record<string, unknown>;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandReply<K extends CommandName> = Commands[K]["reply"];
/** The declared commands that do not check `lib`. */
export type PlainCommand = Exclude<CommandName, KeyedCommand>;

// The arguments may be left out when none of them is required (an object
// without keys fits them).
export type ArgsParam<A> = Record<never, never> extends A ? [args?: A] : [args: A];

export function callPlain<T = unknown>(command: string, args: Args = {}): Promise<T> {
  return invoke<T>(command, args);
}

/** A declared command that does not check `lib`: sent without it. */
export function callCommand<K extends PlainCommand>(
  command: K,
  ...[args]: ArgsParam<CommandArgs<K>>
): Promise<CommandReply<K>> {
  // The records are interfaces, which have no index signature to match Args.
  return callPlain<CommandReply<K>>(command, (args ?? {}) as Args);
}

/** The method of a plain command, as generated/plain declares it. */
export function plain<K extends PlainCommand>(command: K) {
  return (...args: ArgsParam<CommandArgs<K>>): Promise<CommandReply<K>> => callCommand(command, ...args);
}
