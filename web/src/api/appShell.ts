// Commands of the application shell.
import { callCommand, callCommandWithLib } from "./client";

export const revealInFinder = (id: number) => callCommandWithLib("reveal_in_finder", { id });
export const openDefault = (id: number) => callCommandWithLib("open_default", { id });
export const openWith = (ids: number[], app: string) => callCommandWithLib("open_with", { ids, app });
export const revealPath = (path: string) => callCommandWithLib("reveal_path", { path });
export const openUrl = (url: string) => callCommandWithLib("open_url", { url });
export const copyToClipboard = (text: string) => callCommandWithLib("copy_to_clipboard", { text });
export const appFolderName = () => callCommand("app_folder_name");
export const setAlwaysOnTop = (value: boolean) => callCommand("plugin:window|set_always_on_top", { value });
export const transparencyGet = () => callCommand("transparency_get");
export const showNotification = (title: string, body: string) => callCommand("show_notification", { title, body });
export const transparencySet = (on: boolean) => callCommand("transparency_set", { on });
export const autostartGet = () => callCommand("autostart_get");
export const autostartSet = (on: boolean) => callCommand("autostart_set", { on });
export const iptcTagsGet = () => callCommand("iptc_tags_get");
export const iptcTagsSet = (on: boolean) => callCommand("iptc_tags_set", { on });
export const screenshotInfo = () => callCommand("screenshot_info");
export const screenshotShortcutSet = (on: boolean) => callCommand("screenshot_shortcut_set", { on });
export const thirdPartyNotices = () => callCommand("third_party_notices");
