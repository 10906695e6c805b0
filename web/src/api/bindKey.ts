// A dialog's client: the generated keyed methods it sends, bound to the key of
// the library it was opened with, so that after a library switch the back end
// refuses the dialog's work instead of applying it to the library now open.
import * as keyed from "./generated/keyed";

export type Keyed = typeof keyed;
export type KeyedMethod = keyof Keyed;

type Method = (args?: unknown, key?: string) => Promise<unknown>;

/**
 * The named methods, each sending `key` unless its caller passes one after
 * the arguments; with `key` undefined, the key of the library open at each call.
 */
export function bindKey<N extends KeyedMethod>(key: string | undefined, names: readonly N[]): Pick<Keyed, N> {
  const bound: Partial<Record<N, Method>> = {};
  for (const name of names) {
    const method = keyed[name] as Method;
    bound[name] = (args, lib = key) => method(args, lib);
  }
  return bound as Pick<Keyed, N>;
}
