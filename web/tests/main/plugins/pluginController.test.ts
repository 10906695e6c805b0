import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import { PluginController, SELECTION_REPORT_MS } from "../../../src/views/main/model/pluginController";
import type { PluginInfo } from "../../../src/api/plugins";
import { fakeApi, plugin, preview, settle, type FakeApi } from "./fixtures";

let api: FakeApi;
let toasts: string[];
let c: PluginController;

async function started(plugins: PluginInfo[]): Promise<PluginController> {
  api = fakeApi(plugins);
  c = new PluginController(api, (text) => toasts.push(text), translate);
  c.start();
  await settle();
  return c;
}

beforeEach(() => {
  setLanguage("en");
  toasts = [];
});

afterEach(() => {
  c.dispose();
  vi.useRealTimers();
});

describe("run", () => {
  const inspectorOnly = { window: null, inspector: { entry: "i.html", extensions: ["jpg", "png"] } };
  test.each<[string, Partial<PluginInfo>, Record<string, unknown>, string | null, "review" | null, boolean]>([
    ["a load error is told, even when it needs review", { error: "bad manifest", needsReview: true }, {}, "BAD: bad manifest", null, false],
    ["needing review opens the review", { needsReview: true, enabled: false }, {}, null, "review", false],
    ["enabled but never granted opens the review", { granted: false }, {}, null, "review", false],
    ["disabled is told", { enabled: false }, {}, "BAD is turned off", null, false],
    [
      "an inspector-only plugin tells where it shows",
      {},
      inspectorOnly,
      "BAD appears in the Inspector when you select jpg, png files",
      null,
      false,
    ],
    ["a usable plugin with a window runs", {}, {}, null, null, true],
  ])("%s", async (_name, over, manifest, toast, dialog, runs) => {
    const p = plugin("bad", over, manifest);
    await started([p]);
    await c.run(p);
    expect(toasts).toEqual(toast === null ? [] : [toast]);
    expect(c.getState().dialog?.kind ?? null).toBe(dialog);
    expect(api.run_plugin).toHaveBeenCalledTimes(runs ? 1 : 0);
    if (runs) expect(api.run_plugin).toHaveBeenCalledWith({ id: "bad" });
    expect(c.getState().running.has("bad")).toBe(runs);
    // A usable inspector panel makes the controller live without any run.
    expect(c.live).toBe(runs || "inspector" in manifest);
  });

  test("a failed run is told with the plugin's name and is not counted as running", async () => {
    const p = plugin("cam");
    await started([p]);
    api.run_plugin.mockImplementationOnce(() => Promise.reject(new Error("window failed")));
    await c.run(p);
    expect(toasts).toEqual(["Could not run CAM: window failed"]);
    expect(c.getState().running.size).toBe(0);
  });
});

describe("enable, review and revoke", () => {
  test("enabling a plugin never granted opens the review instead; Allow grants and reloads", async () => {
    const p = plugin("geo", { enabled: false, granted: false });
    await started([p]);
    await c.toggleEnabled(p);
    expect(api.set_plugin_enabled).not.toHaveBeenCalled();
    expect(c.getState().dialog).toEqual({ kind: "review", plugin: p });
    const reads = api.list_plugins.mock.calls.length;
    await c.confirmReview(p, true);
    expect(api.set_plugin_granted).toHaveBeenCalledWith({ id: "geo", granted: true });
    expect(api.stop_plugin).not.toHaveBeenCalled();
    expect(api.list_plugins.mock.calls.length).toBe(reads + 1);
    expect(c.getState().dialog).toBeNull();
  });

  test("enabling a granted plugin enables it; disabling stops it first and forgets it ran", async () => {
    const off = plugin("geo", { enabled: false });
    await started([off]);
    await c.toggleEnabled(off);
    expect(api.set_plugin_enabled).toHaveBeenLastCalledWith({ id: "geo", enabled: true });

    const on = plugin("geo");
    await c.run(on);
    expect(c.getState().running.has("geo")).toBe(true);
    // A stop that fails does not keep the plugin on.
    api.stop_plugin.mockImplementationOnce(() => Promise.reject(new Error("not running")));
    await c.toggleEnabled(on);
    expect(api.stop_plugin).toHaveBeenCalledWith({ id: "geo" });
    expect(api.set_plugin_enabled).toHaveBeenLastCalledWith({ id: "geo", enabled: false });
    expect(c.getState().running.has("geo")).toBe(false);
    expect(toasts).toEqual([]);
  });

  test("revoking the permissions of a running plugin stops it", async () => {
    const p = plugin("geo");
    await started([p]);
    await c.run(p);
    c.openPermissions(p);
    api.plugins = [plugin("geo", { granted: false, enabled: false })];
    await c.confirmReview(p, false);
    expect(api.set_plugin_granted).toHaveBeenCalledWith({ id: "geo", granted: false });
    expect(api.stop_plugin).toHaveBeenCalledWith({ id: "geo" });
    expect(api.set_plugin_granted.mock.invocationCallOrder[0]).toBeLessThan(api.stop_plugin.mock.invocationCallOrder[0]);
    expect(c.getState().running.size).toBe(0);
    expect(c.getState().dialog).toBeNull();
    expect(c.live).toBe(false);
  });

  test("a refused grant is told and leaves the list and the running plugin as they were", async () => {
    const p = plugin("geo");
    await started([p]);
    await c.run(p);
    const before = c.getState().plugins;
    const reads = api.list_plugins.mock.calls.length;
    api.set_plugin_granted.mockImplementationOnce(() => Promise.reject("plugin not found"));
    await c.confirmReview(p, false);
    expect(toasts).toEqual(["Could not change the permissions: plugin not found"]);
    expect(api.stop_plugin).not.toHaveBeenCalled();
    expect(api.list_plugins.mock.calls.length).toBe(reads);
    expect(c.getState().plugins).toBe(before);
    expect(c.getState().running.has("geo")).toBe(true);
  });
});

describe("the list", () => {
  test("plugins-changed reloads, and a plugin no longer usable leaves the running set", async () => {
    const p = plugin("geo");
    await started([p]);
    await c.run(p);
    api.plugins = [plugin("geo", { needsReview: true })];
    api.emitChanged();
    await settle();
    expect(c.getState().plugins[0].needsReview).toBe(true);
    expect(c.getState().running.size).toBe(0);
  });

  test("an answer overtaken by a newer read is dropped", async () => {
    await started([]);
    let first!: (v: PluginInfo[]) => void;
    api.list_plugins.mockImplementationOnce(() => new Promise<PluginInfo[]>((r) => (first = r)));
    const older = c.load();
    api.plugins = [plugin("new")];
    await c.load();
    first([plugin("old")]);
    await older;
    expect(c.getState().plugins.map((p) => p.manifest.id)).toEqual(["new"]);
  });

  test("a failed read is told", async () => {
    api = fakeApi();
    api.list_plugins.mockImplementation(() => Promise.reject(new Error("registry missing")));
    c = new PluginController(api, (t) => toasts.push(t), translate);
    c.start();
    await settle();
    expect(toasts).toEqual(["Could not read the plugins: registry missing"]);
  });

  test("live when a usable plugin has an inspector panel, not when it is off", async () => {
    const panel = { inspector: { entry: "i.html", extensions: ["jpg"] } };
    await started([plugin("a", {}, panel)]);
    expect(c.live).toBe(true);
    c.dispose();
    await started([plugin("a", { enabled: false }, panel)]);
    expect(c.live).toBe(false);
  });

  test.each<[string, (c: PluginController, p: PluginInfo) => Promise<void>, keyof FakeApi, string]>([
    ["pin", (c, p) => c.togglePin(p), "set_plugin_pinned", "Could not pin the plugin: disk full"],
    ["enable", (c, p) => c.toggleEnabled({ ...p, enabled: false }), "set_plugin_enabled", "Could not turn the plugin on: disk full"],
    ["disable", (c, p) => c.toggleEnabled(p), "set_plugin_enabled", "Could not turn the plugin off: disk full"],
    ["uninstall", (c, p) => c.confirmUninstall(p), "uninstall_plugin", "Could not uninstall the plugin: disk full"],
    ["reveal", (c) => c.revealFolder(), "reveal_plugins_dir", "Could not open the plugins folder: disk full"],
  ])("a failed %s is told and the list is not read again", async (_name, op, command, text) => {
    const p = plugin("geo");
    await started([p]);
    (api[command] as Mock<() => Promise<unknown>>).mockImplementationOnce(() => Promise.reject(new Error("disk full")));
    const reads = api.list_plugins.mock.calls.length;
    await op(c, p);
    expect(toasts).toEqual([text]);
    expect(api.list_plugins.mock.calls.length).toBe(reads);
  });

  test("pinning flips the flag and reloads", async () => {
    const p = plugin("geo", { pinned: true });
    await started([p]);
    await c.togglePin(p);
    expect(api.set_plugin_pinned).toHaveBeenCalledWith({ id: "geo", pinned: false });
    expect(api.list_plugins).toHaveBeenCalledTimes(2);
  });

  test("uninstall stops the plugin, removes it, reloads and tells", async () => {
    const p = plugin("geo");
    await started([p]);
    await c.run(p);
    c.askUninstall(p);
    expect(c.getState().dialog).toEqual({ kind: "uninstall", plugin: p });
    api.plugins = [];
    await c.confirmUninstall(p);
    expect(api.stop_plugin).toHaveBeenCalledWith({ id: "geo" });
    expect(api.uninstall_plugin).toHaveBeenCalledWith({ id: "geo" });
    expect(c.getState().plugins).toEqual([]);
    expect(c.getState().running.size).toBe(0);
    expect(toasts).toEqual(["Removed GEO"]);
  });
});

describe("install", () => {
  test("a cancelled file dialog does nothing", async () => {
    await started([]);
    api.pickFile.mockImplementationOnce(() => Promise.resolve(null));
    await c.install();
    expect(api.stage_plugin_install).not.toHaveBeenCalled();
    expect(c.getState().dialog).toBeNull();
  });

  test("the chosen package is staged and reviewed; Allow commits it granted, reloads and tells", async () => {
    await started([]);
    await c.install();
    expect(api.stage_plugin_install).toHaveBeenCalledWith({ path: "/home/me/tool.mqplugin" });
    const d = c.getState().dialog;
    expect(d?.kind).toBe("install");
    if (d?.kind !== "install") return;
    api.plugins = [plugin("new")];
    await c.confirmInstall(d.preview);
    expect(api.commit_plugin_install).toHaveBeenCalledWith({ stagingId: "staged:/home/me/tool.mqplugin", grant: true });
    expect(c.getState().dialog).toBeNull();
    expect(c.getState().plugins).toHaveLength(1);
    expect(toasts).toEqual(["Installed NEW"]);
  });

  test("a package the back end refuses is told; no dialog opens", async () => {
    await started([]);
    api.stage_plugin_install.mockImplementationOnce(() => Promise.reject("package is larger than 50 MB"));
    await c.install();
    expect(toasts).toEqual(["Could not install the plugin: package is larger than 50 MB"]);
    expect(c.getState().dialog).toBeNull();
  });

  test("cancel discards the staged package and ignores a failure to do so", async () => {
    await started([]);
    api.cancel_plugin_install.mockImplementationOnce(() => Promise.reject("gone"));
    const pv = preview();
    await c.cancelInstall(pv);
    expect(api.cancel_plugin_install).toHaveBeenCalledWith({ stagingId: "stage-1" });
    expect(toasts).toEqual([]);
  });

  test("a failed commit is told and the list is not read again", async () => {
    await started([]);
    api.commit_plugin_install.mockImplementationOnce(() => Promise.reject(new Error("staged install expired")));
    await c.confirmInstall(preview());
    expect(toasts).toEqual(["Could not install the plugin: staged install expired"]);
    expect(api.list_plugins).toHaveBeenCalledTimes(1);
  });
});

describe("selection report", () => {
  test("five changes less than 100 ms apart send one call with the last selection, sharing one completion", async () => {
    await started([]);
    vi.useFakeTimers();
    const done: Promise<void>[] = [];
    for (let i = 1; i <= 5; i++) {
      done.push(c.reportSelection([i, i + 10]));
      vi.advanceTimersByTime(SELECTION_REPORT_MS - 10);
    }
    expect(api.plugin_selection_changed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10);
    expect(api.plugin_selection_changed).toHaveBeenCalledTimes(1);
    expect(api.plugin_selection_changed).toHaveBeenCalledWith({ ids: [5, 15] });
    expect(new Set(done).size).toBe(1);
    vi.useRealTimers();
    await done[0];
    // A change after the send starts a new wait.
    vi.useFakeTimers();
    const next = c.reportSelection([]);
    expect(next).not.toBe(done[0]);
    vi.advanceTimersByTime(SELECTION_REPORT_MS);
    expect(api.plugin_selection_changed).toHaveBeenLastCalledWith({ ids: [] });
  });

  test("a failed send still completes", async () => {
    await started([]);
    vi.useFakeTimers();
    api.plugin_selection_changed.mockImplementationOnce(() => Promise.reject(new Error("no host")));
    const done = c.reportSelection([1]);
    vi.advanceTimersByTime(SELECTION_REPORT_MS);
    vi.useRealTimers();
    await expect(done).resolves.toBeUndefined();
    expect(toasts).toEqual([]);
  });

  test("the ids are taken at the call: a later change of the caller's array is not sent", async () => {
    await started([]);
    vi.useFakeTimers();
    const ids = [1, 2];
    void c.reportSelection(ids);
    ids.push(3);
    vi.advanceTimersByTime(SELECTION_REPORT_MS);
    expect(api.plugin_selection_changed).toHaveBeenCalledWith({ ids: [1, 2] });
  });
});
