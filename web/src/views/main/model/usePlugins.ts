// The main window's one plugin controller, bound to the real commands.
import { useEffect, useState, useSyncExternalStore } from "react";
import { pickPluginFile } from "../../../api/dialogs";
import { onPluginsChanged } from "../../../api/events";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate } from "../../../i18n";
import { PluginController, type PluginApi, type PluginState } from "./pluginController";

export const shellPluginApi: PluginApi = {
  list_plugins: plain.list_plugins,
  run_plugin: plain.run_plugin,
  stop_plugin: plain.stop_plugin,
  set_plugin_pinned: plain.set_plugin_pinned,
  set_plugin_enabled: plain.set_plugin_enabled,
  set_plugin_granted: plain.set_plugin_granted,
  uninstall_plugin: plain.uninstall_plugin,
  stage_plugin_install: plain.stage_plugin_install,
  commit_plugin_install: plain.commit_plugin_install,
  cancel_plugin_install: plain.cancel_plugin_install,
  reveal_plugins_dir: plain.reveal_plugins_dir,
  plugin_selection_changed: plain.plugin_selection_changed,
  pinterest_open: keyed.pinterest_open,
  pickFile: pickPluginFile,
  onChanged: onPluginsChanged,
};

/** What plugins see as selected: the viewer's item, else the selection in its order. */
export function pluginSelectionOf(b: { viewerId: number | null; selection: ReadonlySet<number> }): number[] {
  return b.viewerId !== null ? [b.viewerId] : [...b.selection];
}

export function usePluginController(
  toast: (text: string) => void,
  selected: () => readonly number[],
  pluginApi: PluginApi = shellPluginApi,
  pluginSelection: () => readonly number[] = () => [],
): PluginController {
  // The toast and selection functions are taken once: the main window's are stable.
  const [controller] = useState(
    () => new PluginController(pluginApi, toast, translate, undefined, selected, pluginSelection),
  );
  useEffect(() => {
    let gone = false;
    void afterFirstPictures().then(() => {
      if (!gone) controller.start();
    });
    return () => {
      gone = true;
      controller.dispose();
    };
  }, [controller]);
  return controller;
}

/** Whether the main window reports its selection, as a value that renders when it flips. */
export function usePluginsLive(controller: PluginController): boolean {
  const live = () => controller.live;
  return useSyncExternalStore(controller.subscribe, live, live);
}

export function usePluginState(controller: PluginController): PluginState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}
