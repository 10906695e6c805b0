import { beforeEach, describe, expect, test } from "vitest";
import { setLanguage, translate } from "../../../src/i18n";
import type { PluginManifest } from "../../../src/api/plugins";
import { slotBounds, HIDDEN, type Rect } from "../../../src/views/main/inspector/PluginSlots";
import { inspectorPlugins, letterTile, permissionList, rowDimmed, rowNotes, slotHeight } from "../../../src/views/main/model/pluginModel";
import { plugin } from "./fixtures";

beforeEach(() => setLanguage("en"));

test.each([
  ["geo tools", "G"],
  ["  ảnh đẹp", "Ả"],
  ["", "?"],
  ["   ", "?"],
  ["😀 smile", "😀"],
])("letter tile of %j is %j", (name, tile) => {
  expect(letterTile(name)).toBe(tile);
});

describe("permission list", () => {
  type M = Pick<PluginManifest, "permissions" | "network" | "window">;
  test.each<[string, M, string, unknown[]]>([
    ["nothing asked", { permissions: [], network: [], window: { entry: "i.html" } }, "This plugin asks for no permissions.", []],
    [
      "a background service alone still asks",
      { permissions: [], window: { entry: "i.html", service: true } },
      "This plugin asks to:",
      [{ kind: "text", text: "Run in the background when the app opens" }],
    ],
    [
      "the service first, then each permission by its label",
      { permissions: ["items.read", "files.read"], window: { entry: "i.html", service: true } },
      "This plugin asks to:",
      [
        { kind: "text", text: "Run in the background when the app opens" },
        { kind: "text", text: "View photos and photo info in the library" },
        { kind: "text", text: "Read original file content (read-only)" },
      ],
    ],
    [
      "network with two origins lists both hosts without the scheme",
      { permissions: ["network"], network: ["https://api.example.com", "https://cdn.example.org:8443"], window: null },
      "This plugin asks to:",
      [
        {
          kind: "network",
          text: "Send/receive data with",
          hosts: ["api.example.com", "cdn.example.org:8443"],
          warning: "Photos may leave this computer.",
        },
      ],
    ],
    [
      "network without origins reads as its label",
      { permissions: ["network"], network: [], window: null },
      "This plugin asks to:",
      [{ kind: "text", text: "Send/receive data over the network" }],
    ],
  ])("%s", (_name, m, heading, lines) => {
    const list = permissionList(m, translate);
    expect(list.heading).toBe(heading);
    expect(list.lines).toEqual(lines);
  });
});

describe("popover rows", () => {
  const inspectorOnly = { window: null, inspector: { entry: "i.html", extensions: ["jpg"] } };
  test.each<[string, Parameters<typeof plugin>[1], Parameters<typeof plugin>[2], string[], boolean]>([
    ["usable", {}, {}, [], false],
    ["load error, disabled", { error: "manifest: missing field `id`", enabled: false }, {}, ["manifest: missing field `id`", "Disabled"], true],
    ["inspector only", {}, inspectorOnly, ["Inspector plugins are not supported yet"], true],
    ["needs review", { needsReview: true }, {}, ["Review"], true],
    ["not granted", { granted: false }, {}, [], true],
  ])("%s", (_name, over, manifest, notes, dimmed) => {
    const p = plugin("p", over, manifest);
    expect(rowNotes(p, translate)).toEqual(notes);
    expect(rowDimmed(p)).toBe(dimmed);
  });
});

describe("inspector slots", () => {
  const panel = (extensions: string[], multiSelect = false, height?: number) => ({
    inspector: { entry: "i.html", extensions, multiSelect, height },
  });
  const jpg = { ext: "JPG", name: "a.JPG" };
  const png = { ext: "png", name: "b.png" };
  test.each<[string, Parameters<typeof plugin>[1], ReturnType<typeof panel>, { ext: string; name: string }[], boolean]>([
    ["one matching item, case folded", {}, panel(["jpg"]), [jpg], true],
    ["an empty selection", {}, panel(["jpg"]), [], false],
    ["two items on a single-item panel", {}, panel(["jpg", "png"]), [jpg, png], false],
    ["two items on a multi-select panel", {}, panel(["jpg", "png"], true), [jpg, png], true],
    ["one item of another type among several", {}, panel(["jpg"], true), [jpg, png], false],
    ["a plugin with an error", { error: "bad" }, panel(["jpg"]), [jpg], false],
    ["a plugin that needs review", { needsReview: true }, panel(["jpg"]), [jpg], false],
  ])("%s", (_name, over, manifest, items, shown) => {
    expect(inspectorPlugins([plugin("p", over, manifest)], items).length).toBe(shown ? 1 : 0);
  });

  test("a slot is the panel's height, 120 without one", () => {
    expect(slotHeight(plugin("p", {}, panel(["jpg"], false, 300)))).toBe(300);
    expect(slotHeight(plugin("p", {}, panel(["jpg"])))).toBe(120);
  });

  const clip: Rect = { left: 100, top: 50, width: 300, height: 600 };
  const never = () => false;
  test.each<[string, Rect, (x: number, y: number) => boolean, unknown]>([
    ["inside the content: rounded", { left: 110.4, top: 200.6, width: 279.2, height: 120 }, never, { x: 110, y: 201, w: 280, h: 120, visible: true }],
    ["cut by the content's bottom", { left: 110, top: 600, width: 280, height: 120 }, never, { x: 110, y: 600, w: 280, h: 50, visible: true }],
    ["cut to under 8 pixels high", { left: 110, top: 643, width: 280, height: 120 }, never, HIDDEN],
    ["scrolled out above", { left: 110, top: -200, width: 280, height: 120 }, never, HIDDEN],
    ["under 8 pixels wide", { left: 395, top: 200, width: 280, height: 120 }, never, HIDDEN],
    ["covered at one probe point (a popover)", { left: 110, top: 200, width: 280, height: 120 }, (x, y) => x > 380 && y > 310, HIDDEN],
  ])("%s", (_name, slot, covered, want) => {
    expect(slotBounds(slot, clip, covered)).toEqual(want);
  });

  test("the twelve probe points lie inside the cut rectangle", () => {
    const seen: [number, number][] = [];
    slotBounds({ left: 100, top: 100, width: 200, height: 100 }, clip, (x, y) => {
      seen.push([x, y]);
      return false;
    });
    expect(seen).toHaveLength(12);
    expect(seen).toContainEqual([104, 103]);
    expect(seen).toContainEqual([296, 197]);
  });
});
