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
export const transparencySet = (on: boolean) => plain.transparency_set({ on });
export const autostartGet = () => plain.autostart_get();
export const autostartSet = (on: boolean) => plain.autostart_set({ on });
export const iptcTagsGet = () => plain.iptc_tags_get();
export const iptcTagsSet = (on: boolean) => plain.iptc_tags_set({ on });
export const screenshotInfo = () => plain.screenshot_info();
export const screenshotShortcutSet = (on: boolean) => plain.screenshot_shortcut_set({ on });
export const thirdPartyNotices = () => plain.third_party_notices();
