// The plugin manager as the main window wires it: the P key, the selection
// report, the inspector's slots and the picture-site search of the popover.
import { act } from "react";
import { beforeEach, expect, test, vi } from "vitest";
import type { PluginInfo } from "../../../src/api/plugins";
import { FakeBridge, settle } from "../../fakeBridge";
import { answerMainStart, mainViewPage } from "../mainStart";
import { row } from "../model/rows";
import { plugin } from "./fixtures";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let plugins: PluginInfo[];
const page = mainViewPage();
const q = (sel: string) => page.container().querySelector<HTMLElement>(sel);

beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false }));
  const items = [row(1), row(2), row(3)];
  plugins = [];
  bridge = new FakeBridge();
  bridge.install();
  answerMainStart(bridge, () => [{ id: 1, path: "/photos", name: "photos", itemCount: 3, kind: "dir", online: true, volumeKind: "local" }], 3)
    .on("count_query", () => items.length)
    .on("query_items", () => items)
    .on("query_ids", () => items.map((r) => r.id))
    .on("item_detail", (a) => ({ item: row(a.id as number), note: "", url: "", tags: [], vfolders: [], palette: [], exif: {} }))
    .on("get_meta", () => ({ width: 10, height: 10, orientation: 1 }))
    .on("list_plugins", () => plugins)
    .on("plugin_selection_changed", () => null)
    .on("set_inspector_plugin_bounds", () => null)
    .on("pinterest_open", () => null);
});

async function emit(event: string, payload: unknown, ms = 30) {
  await act(async () => {
    bridge.emit(event, payload);
    await settle(ms);
  });
}

function pressP() {
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "p", code: "KeyP", bubbles: true }));
  });
}

test("P opens and closes the plugin popover", async () => {
  plugins = [plugin("geo", {}, { name: "Geo" })];
  await page.mount();
  expect(q(".plg-pop")).toBeNull();
  pressP();
  expect(q(".plg-pop")).not.toBeNull();
  expect(q('.plg-row[data-plugin="geo"]')?.textContent).toContain("Geo");
  pressP();
  expect(q(".plg-pop")).toBeNull();
});

test("with an inspector panel usable, quick selection changes reach the plugins once; a JPEG gets the panel's slot", async () => {
  plugins = [plugin("lens", {}, { name: "Lens", window: null, inspector: { entry: "i.html", extensions: ["jpg"] } })];
  // The report's pause is on a clock the test moves, so a slow machine
  // cannot let it run out between the three changes. The clock is the
  // test's before the window mounts: the plugin becoming usable there
  // reports the empty selection, and a real pause begun then could run out
  // before the first change restarts it.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  try {
    await page.mount();
    await emit("plugin-select", [2], 0);
    await emit("plugin-select", [1, 3], 0);
    await emit("plugin-select", [1], 0);
    expect(bridge.named("plugin_selection_changed")).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(150);
      await settle();
    });
  } finally {
    vi.useRealTimers();
  }
  expect(bridge.named("plugin_selection_changed").map((c) => c.args)).toEqual([{ ids: [1] }]);
  const slot = q(".ins-plugin-slot");
  expect(slot?.title).toBe("Lens");
  expect(slot?.style.height).toBe("120px");
  // A PNG is not the panel's type: the slot goes and the view is hidden.
  await emit("plugin-select", [2]);
  expect(q(".ins-plugin-slot")).toBeNull();
  await act(async () => {
    await settle(10);
  });
  expect(bridge.named("set_inspector_plugin_bounds").at(-1)?.args).toEqual({ pluginId: "lens", x: 0, y: 0, w: 0, h: 0, visible: false });
});

test("without a running or inspector plugin the selection is not reported", async () => {
  plugins = [plugin("geo")];
  await page.mount();
  await emit("plugin-select", [1]);
  await act(async () => {
    await new Promise((r) => setTimeout(r, 150));
  });
  expect(bridge.named("plugin_selection_changed")).toHaveLength(0);
});

test("the popover's picture-site search hands over the two selected items, with no plugin to report to", async () => {
  plugins = [plugin("geo")];
  await page.mount();
  // The window's own way of taking a selection from outside: it reports nothing to plugins here.
  await emit("plugin-select", [1, 3]);
  pressP();
  await act(async () => {
    q(".plg-pop .plg-site")!.click();
    await settle();
  });
  const opened = bridge.named("pinterest_open").map((c) => c.args.ids);
  expect(opened).toEqual([[1, 3]]);
});

test("a plugin run with two photos selected is told them before its window opens", async () => {
  plugins = [plugin("geo", {}, { name: "Geo" })];
  await page.mount();
  await emit("plugin-select", [3, 1]);
  expect(bridge.named("plugin_selection_changed")).toHaveLength(0);
  pressP();
  await act(async () => {
    q('.plg-row[data-plugin="geo"]')!.click();
    await settle();
  });
  const told = bridge.calls.filter((c) => c.name === "plugin_selection_changed" || c.name === "run_plugin");
  expect(told.map((c) => [c.name, c.args])).toEqual([
    ["plugin_selection_changed", { ids: [3, 1] }],
    ["run_plugin", { id: "geo" }],
  ]);
});

test("an inspector panel that becomes usable after the photos were selected is told them", async () => {
  plugins = [plugin("lens", { enabled: false }, { name: "Lens", window: null, inspector: { entry: "i.html", extensions: ["jpg"] } })];
  await page.mount();
  await emit("plugin-select", [1, 3]);
  plugins = [plugin("lens", {}, { name: "Lens", window: null, inspector: { entry: "i.html", extensions: ["jpg"] } })];
  await emit("plugins-changed", null);
  await act(async () => {
    await new Promise((r) => setTimeout(r, 150));
    await settle();
  });
  expect(bridge.named("plugin_selection_changed").map((c) => c.args)).toEqual([{ ids: [1, 3] }]);
});
