// Plugin records and a recording fake of the plugin commands for the plugin tests.
import { vi, type Mock } from "vitest";
import type { PluginInfo, PluginManifest, StagedInstallPreview } from "../../../src/api/plugins";
import type { PluginApi } from "../../../src/views/main/model/pluginController";

export function plugin(id: string, over: Partial<PluginInfo> = {}, manifest: Partial<PluginManifest> = {}): PluginInfo {
  return {
    manifest: {
      manifestVersion: 1,
      id,
      name: id.toUpperCase(),
      version: "1.0.0",
      permissions: [],
      network: [],
      window: { entry: "index.html" },
      inspector: null,
      ...manifest,
    },
    dir: `/plugins/${id}`,
    enabled: true,
    pinned: false,
    granted: true,
    needsReview: false,
    error: null,
    ...over,
  };
}

export function preview(m: Partial<PluginManifest> = {}, replacesVersion: string | null = null): StagedInstallPreview {
  return { stagingId: "stage-1", manifest: plugin("new", {}, m).manifest, replacesVersion };
}

export type FakeApi = { [K in keyof PluginApi]: Mock<PluginApi[K]> } & {
  plugins: PluginInfo[];
  emitChanged: () => void;
};

/** Every command resolves (the list answers `plugins`) unless a test says otherwise. */
export function fakeApi(plugins: PluginInfo[] = []): FakeApi {
  let changed: (() => void) | null = null;
  // Each answers null, as the commands it stands in for do.
  const ok = <F extends (...args: never[]) => Promise<unknown>>(): Mock<F> => vi.fn(() => Promise.resolve(null)) as unknown as Mock<F>;
  const api: FakeApi = {
    plugins,
    list_plugins: vi.fn(() => Promise.resolve(api.plugins)),
    run_plugin: ok(),
    stop_plugin: ok(),
    set_plugin_pinned: ok(),
    set_plugin_enabled: ok(),
    set_plugin_granted: ok(),
    uninstall_plugin: ok(),
    stage_plugin_install: vi.fn(({ path }: { path: string }) => Promise.resolve({ ...preview(), stagingId: `staged:${path}` })),
    commit_plugin_install: vi.fn(() => Promise.resolve(plugin("new"))),
    cancel_plugin_install: ok(),
    reveal_plugins_dir: ok(),
    plugin_selection_changed: ok(),
    pinterest_open: ok(),
    pickFile: vi.fn(() => Promise.resolve<string | null>("/home/me/tool.mqplugin")),
    onChanged: vi.fn((fn: () => void) => {
      changed = fn;
      return Promise.resolve(() => {
        changed = null;
      });
    }),
    emitChanged: () => changed?.(),
  };
  return api;
}

/** Lets pending promise callbacks run. */
export const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
