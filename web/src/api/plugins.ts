// The plugin host's records, and the bounds of a plugin's inspector panel in
// the flat form its command reads.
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

export const setInspectorPluginBounds = (pluginId: string, bounds: PluginBounds) =>
  plain.set_inspector_plugin_bounds({
    pluginId,
    x: bounds.x,
    y: bounds.y,
    w: bounds.w,
    h: bounds.h,
    visible: bounds.visible,
  });
