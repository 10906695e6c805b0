// Plugin host commands.
import { callPlain } from "./client";

export interface PluginBounds {
  x: number;
  y: number;
  w: number;
  h: number;
  visible: boolean;
}

export const listPlugins = () => callPlain("list_plugins");
export const stagePluginInstall = (path: string) => callPlain("stage_plugin_install", { path });
export const cancelPluginInstall = (stagingId: unknown) => callPlain("cancel_plugin_install", { stagingId });
export const commitPluginInstall = (stagingId: unknown, grant: unknown) =>
  callPlain("commit_plugin_install", { stagingId, grant });
export const setPluginEnabled = (id: string, enabled: boolean) => callPlain("set_plugin_enabled", { id, enabled });
export const setPluginGranted = (id: string, granted: unknown) => callPlain("set_plugin_granted", { id, granted });
export const setPluginPinned = (id: string, pinned: boolean) => callPlain("set_plugin_pinned", { id, pinned });
export const uninstallPlugin = (id: string) => callPlain("uninstall_plugin", { id });
export const runPlugin = (id: string) => callPlain("run_plugin", { id });
export const stopPlugin = (id: string) => callPlain("stop_plugin", { id });
export const pluginSelectionChanged = (ids: number[]) => callPlain("plugin_selection_changed", { ids });
export const setInspectorPluginBounds = (pluginId: string | null, bounds: PluginBounds) =>
  callPlain("set_inspector_plugin_bounds", {
    pluginId,
    x: bounds.x,
    y: bounds.y,
    w: bounds.w,
    h: bounds.h,
    visible: bounds.visible,
  });
export const revealPluginsDir = () => callPlain("reveal_plugins_dir");
