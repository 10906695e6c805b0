// Commands of the application shell.
import { callCommand } from "./call";
import * as keyed from "./generated/keyed";
import * as plain from "./generated/plain";

export const revealInFinder = (id: number) => keyed.reveal_in_finder({ id });
export const openDefault = (id: number) => keyed.open_default({ id });
export const openWith = (ids: number[], app: string) => keyed.open_with({ ids, app });
export const revealPath = (path: string) => plain.reveal_path({ path });
export const openUrl = (url: string) => plain.open_url({ url });
export const copyToClipboard = (text: string) => plain.copy_to_clipboard({ text });
export const appFolderName = () => plain.app_folder_name();
export const setAlwaysOnTop = (value: boolean) => callCommand("plugin:window|set_always_on_top", { value });
export const transparencyGet = () => plain.transparency_get();
export const showNotification = (title: string, body: string) => plain.show_notification({ title, body });
