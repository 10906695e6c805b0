// The command client: one import for the views.
export {
  callCommand,
  callCommandWithLib,
  callCommandWithKey,
  callPlain,
  callWithLib,
  getLibraryKey,
  keyReady,
  subscribe,
} from "./client";
export type { CommandArgs, CommandName, CommandReply } from "./client";
export * from "./convert";
export * from "./ingest";
export * from "./cull";
export * from "./drive";
export * from "./plugins";
export * from "./sideWindows";
export * from "./dialogs";
export * from "./urls";
export * from "./aiEdit";
export * from "./events";
