// Plugin host commands: the list, install, permissions, state and windows,
// all through their generated methods.
import type { PluginInfo, PluginManifest, StagedInstallPreview } from "./generated/commands";
import * as plain from "./generated/plain";

export type { PluginInfo, PluginManifest, StagedInstallPreview };
export type PermissionId = NonNullable<PluginManifest["permissions"]>[number];

export interface PluginBounds {
  x: number;
  y: number;
  w: number;
  h: number;
  visible: boolean;
}

export const listPlugins = () => plain.list_plugins();
export const stagePluginInstall = (path: string) => plain.stage_plugin_install({ path });
export const cancelPluginInstall = (stagingId: string) => plain.cancel_plugin_install({ stagingId });
export const commitPluginInstall = (stagingId: string, grant: boolean) =>
  plain.commit_plugin_install({ stagingId, grant });
export const setPluginEnabled = (id: string, enabled: boolean) => plain.set_plugin_enabled({ id, enabled });
export const setPluginGranted = (id: string, granted: boolean) => plain.set_plugin_granted({ id, granted });
export const setPluginPinned = (id: string, pinned: boolean) => plain.set_plugin_pinned({ id, pinned });
export const uninstallPlugin = (id: string) => plain.uninstall_plugin({ id });
export const revealPluginsDir = () => plain.reveal_plugins_dir();
export const runPlugin = (id: string) => plain.run_plugin({ id });
export const stopPlugin = (id: string) => plain.stop_plugin({ id });
export const pluginSelectionChanged = (ids: number[]) => plain.plugin_selection_changed({ ids });
export const setInspectorPluginBounds = (pluginId: string, bounds: PluginBounds) =>
  plain.set_inspector_plugin_bounds({
    pluginId,
    x: bounds.x,
    y: bounds.y,
    w: bounds.w,
    h: bounds.h,
    visible: bounds.visible,
  });
