// Commands of the application shell.
import { callPlain, callWithLib } from "./client";

export const revealInFinder = (id: number) => callWithLib("reveal_in_finder", { id });
export const openDefault = (id: number) => callWithLib("open_default", { id });
export const openWith = (ids: number[], app: unknown) => callWithLib("open_with", { ids, app });
export const revealPath = (path: string) => callWithLib("reveal_path", { path });
export const openUrl = (url: string) => callWithLib("open_url", { url });
export const copyToClipboard = (text: string) => callWithLib("copy_to_clipboard", { text });
export const appFolderName = () => callPlain<string>("app_folder_name");
