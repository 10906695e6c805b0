import { describe, expect, test } from "vitest";
import { arrowTarget, digitOf, fixedKeyAction, keyContext, layersOpen, type KeyPress } from "../../../src/views/main/model/windowKeys";
import { labelToSet } from "../../../src/views/main/controller/targets";

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

describe("fixed keys", () => {
  test.each([
    ["3 rates", press("3", "Digit3"), "grid", { type: "rate", rating: 3, advance: false }],
    ["Shift+3 rates and moves on", press("#", "Digit3", { shiftKey: true }), "grid", { type: "rate", rating: 3, advance: true }],
    ["keypad 0 clears the rating", press("0", "Numpad0"), "viewer", { type: "rate", rating: 0, advance: false }],
    ["8 is green", press("8", "Digit8"), "quick", { type: "label", color: "green" }],
    ["6 is red", press("6", "Numpad6"), "grid", { type: "label", color: "red" }],
    ["9 is blue", press("9", "Digit9"), "viewer", { type: "label", color: "blue" }],
    ["= zooms in", press("=", "Equal"), "grid", { type: "zoomStep", dir: 1 }],
    ["keypad minus zooms out", press("-", "NumpadSubtract"), "quick", { type: "zoomStep", dir: -1 }],
    ["Escape closes the viewer", press("Escape", "Escape"), "viewer", { type: "close" }],
    ["Space does nothing in the viewer", press(" ", "Space"), "viewer", { type: "nothing" }],
    ["Space closes quick look", press(" ", "Space"), "quick", { type: "close" }],
    ["D is next in quick look", press("d", "KeyD"), "quick", { type: "step", delta: 1 }],
    ["Left is previous in the viewer", press("ArrowLeft", "ArrowLeft"), "viewer", { type: "step", delta: -1 }],
    ["Space opens quick look", press(" ", "Space"), "grid", { type: "quickLook" }],
    ["Shift+Space scrolls up", press(" ", "Space", { shiftKey: true }), "grid", { type: "scrollPage", dir: -1 }],
    ["Enter opens the viewer", press("Enter", "Enter"), "grid", { type: "openViewer" }],
    ["Backspace goes back", press("Backspace", "Backspace"), "grid", { type: "back" }],
    ["Escape clears the selection", press("Escape", "Escape"), "grid", { type: "clearSelection" }],
    ["A acts as Left", press("a", "KeyA"), "grid", { type: "arrow", dir: "left", extend: false }],
    ["Shift+Down extends", press("ArrowDown", "ArrowDown", { shiftKey: true }), "grid", { type: "arrow", dir: "down", extend: true }],
  ] as const)("%s", (_, e, ctx, want) => {
    expect(fixedKeyAction(e, ctx, false, "preview")).toEqual(want);
  });

  test.each([
    ["Ctrl+3", press("3", "Digit3", { ctrlKey: true })],
    ["Alt+8", press("8", "Digit8", { altKey: true })],
    ["Shift+A", press("A", "KeyA", { shiftKey: true })],
    ["a plain letter", press("x", "KeyX")],
  ])("%s does nothing in the grid", (_, e) => {
    expect(fixedKeyAction(e, "grid", false, "preview")).toBeNull();
  });

  test("nothing happens in a text field", () => {
    expect(fixedKeyAction(press("3", "Digit3"), "grid", true, "preview")).toBeNull();
  });

  test("the viewer keeps + and - for itself", () => {
    expect(fixedKeyAction(press("+", "Equal", { shiftKey: true }), "viewer", false, "preview")).toBeNull();
  });

  test("Space scrolls in scroll mode", () => {
    expect(fixedKeyAction(press(" ", "Space"), "grid", false, "scroll")).toEqual({ type: "scrollPage", dir: 1 });
  });

  test("digits and contexts", () => {
    expect(digitOf("Digit7")).toBe(7);
    expect(digitOf("Numpad9")).toBe(9);
    expect(digitOf("KeyD")).toBeNull();
    expect(keyContext(true, true)).toBe("viewer");
    expect(keyContext(false, true)).toBe("quick");
    expect(keyContext(false, false)).toBe("grid");
  });
});

describe("arrow targets", () => {
  // A grid of 4 columns.
  const vertical = (len: number) => (i: number, dir: 1 | -1) => {
    const n = i + dir * 4;
    return n >= 0 && n < len ? n : null;
  };
  test.each([
    ["empty list", "right", -1, 0, null],
    ["no focus starts at the first", "down", -1, 10, 0],
    ["right moves by one", "right", 2, 10, 3],
    ["right stops at the end", "right", 9, 10, 9],
    ["left stops at the start", "left", 0, 10, 0],
    ["down moves a row", "down", 1, 10, 5],
    ["down on the last row keeps the focus", "down", 8, 10, 8],
    ["up on the first row keeps the focus", "up", 2, 10, 2],
  ] as const)("%s", (_, dir, focus, len, want) => {
    expect(arrowTarget(dir, focus, len, vertical(len))).toBe(want);
  });
});

describe("label toggle", () => {
  test.each([
    [["green", "green"], "green", null],
    [["green", null], "green", "green"],
    [["red"], "green", "green"],
    [[], "green", "green"],
  ] as const)("labels %j + %s → %s", (current, color, want) => {
    expect(labelToSet(current, color)).toBe(want);
  });
});

describe("layers over the window", () => {
  const page = (html: string) => new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  test.each([
    ["nothing open", "<div class='grid'></div>", []],
    ["a context menu and its sub-menu", "<div role='menu' class='ctx-menu'><div role='menu' class='ctx-menu ctx-sub'></div></div>", [null, null]],
    ["a dialog", "<div role='dialog' class='sb-dialog'></div>", [null]],
    ["the plugins' popover, named by its key's command", "<div role='dialog' class='popover' data-toggled-by='plugin.toggle'></div>", ["plugin.toggle"]],
    ["a menu inside a toggled popover is a layer of its own", "<div class='popover' data-toggled-by='actions.toggle'><div role='menu'></div></div>", ["actions.toggle", null]],
    ["compare and cull are the window's modes", "<div role='dialog' class='rv-overlay cmp'><div role='menu'></div></div>", []],
  ])("%s", (_, html, want) => {
    expect(layersOpen(page(html))).toEqual(want);
  });
});
