// The main window's one plugin controller, bound to the real commands.
import { useEffect, useState, useSyncExternalStore } from "react";
import { pickPluginFile } from "../../../api/dialogs";
import { onPluginsChanged } from "../../../api/events";
import * as api from "../../../api/plugins";
import { pinterestOpen } from "../../../api/sideWindows";
import { afterFirstPictures } from "../../../entry/startupMarks";
import { translate } from "../../../i18n";
import { PluginController, type PluginApi, type PluginState } from "./pluginController";

export const shellPluginApi: PluginApi = {
  list: api.listPlugins,
  run: api.runPlugin,
  stop: api.stopPlugin,
  setPinned: api.setPluginPinned,
  setEnabled: api.setPluginEnabled,
  setGranted: api.setPluginGranted,
  uninstall: api.uninstallPlugin,
  stage: api.stagePluginInstall,
  commit: api.commitPluginInstall,
  cancel: api.cancelPluginInstall,
  reveal: api.revealPluginsDir,
  selectionChanged: api.pluginSelectionChanged,
  pickFile: pickPluginFile,
  onChanged: onPluginsChanged,
  openPictureSite: pinterestOpen,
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
