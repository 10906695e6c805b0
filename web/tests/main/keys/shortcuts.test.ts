import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { tables } from "../../../src/i18n/texts";
import {
  bindingOfEvent,
  commandForBinding,
  conflictOf,
  currentOverrides,
  displayBinding,
  effectiveBindings,
  fixedKeys,
  forgetOverrides,
  normalizeBinding,
  parseOverrides,
  resetBinding,
  resolveKey,
  saveOverrides,
  setBinding,
  setShortcutPlatform,
  shortcutDef,
  shortcutTable,
  subscribeOverrides,
  useShortcutOverrides,
  type KeyLike,
  type Overrides,
} from "../../../src/views/main/model/shortcuts";

const STORE = "marlun-quarn.shortcuts.v1";

beforeEach(() => setShortcutPlatform("win"));
afterEach(() => {
  localStorage.clear();
  forgetOverrides();
});

describe("key strings", () => {
  const cases: [string, KeyLike, string | null][] = [
    ["plain letter", { code: "KeyA" }, "KeyA"],
    ["Ctrl and Shift", { code: "KeyZ", ctrlKey: true, shiftKey: true }, "Mod+Shift+KeyZ"],
    ["Command counts as Mod", { code: "KeyZ", metaKey: true }, "Mod+KeyZ"],
    ["modifier order is fixed", { code: "KeyN", shiftKey: true, altKey: true, ctrlKey: true }, "Mod+Alt+Shift+KeyN"],
    ["Shift dropped on =", { code: "Equal", shiftKey: true, ctrlKey: true }, "Mod+Equal"],
    ["Shift dropped on -", { code: "Minus", shiftKey: true }, "Minus"],
    ["number pad digit", { code: "Numpad5" }, "Digit5"],
    ["number pad plus", { code: "NumpadAdd", ctrlKey: true }, "Mod+Equal"],
    ["number pad minus", { code: "NumpadSubtract" }, "Minus"],
    ["number pad enter", { code: "NumpadEnter" }, "Enter"],
    ["number pad decimal", { code: "NumpadDecimal" }, "Period"],
    ["number pad star stays", { code: "NumpadMultiply" }, "NumpadMultiply"],
    ["Shift alone", { code: "ShiftLeft", shiftKey: true }, null],
    ["Control alone", { code: "ControlRight", ctrlKey: true }, null],
    ["Meta alone", { code: "MetaLeft", metaKey: true }, null],
    ["Caps Lock", { code: "CapsLock" }, null],
    ["no code: letter", { code: "", key: "j" }, "KeyJ"],
    ["no code: digit", { key: "7", shiftKey: true }, "Shift+Digit7"],
    ["no code: plus", { key: "+" }, "Equal"],
    ["no code: space", { key: " " }, "Space"],
    ["no code: backquote", { key: "`" }, "Backquote"],
    ["no code: key name", { key: "F5" }, "F5"],
    ["no code: other character", { key: "é" }, null],
    ["unknown physical key", { code: "IntlBackslash" }, null],
  ];
  test.each(cases)("%s", (_name, event, want) => {
    expect(bindingOfEvent(event)).toBe(want);
  });

  const texts: [string, string | null][] = [
    ["Shift+Mod+KeyZ", "Mod+Shift+KeyZ"],
    ["Alt+Mod+F12", "Mod+Alt+F12"],
    ["Shift+Equal", "Equal"],
    ["Mod+Mod+KeyZ", null],
    ["Ctrl+KeyZ", null],
    ["Mod", null],
    ["", null],
    ["Mod+Alt+Shift+Key", null],
    ["Mod+F25", null],
    ["Mod+Alt+Shift+Mod+Alt+Shift+BracketRight", null],
  ];
  test.each(texts)("normalise %j", (text, want) => {
    expect(normalizeBinding(text)).toBe(want);
  });

  test("a binding over 40 characters is invalid even when well formed", () => {
    const long = "Mod+Alt+Shift+" + "NumpadMultiply";
    expect(long.length).toBeLessThanOrEqual(40);
    expect(normalizeBinding(long)).toBe(long);
    expect(normalizeBinding(" ".repeat(30) + long)).toBeNull();
  });

  const captions: [string, string, string][] = [
    ["Mod+Alt+Shift+KeyK", "Ctrl+Alt+Shift+K", "⌥⇧⌘K"],
    ["Mod+Digit0", "Ctrl+0", "⌘0"],
    ["Enter", "Enter", "↩"],
    ["Mod+Backspace", "Ctrl+Backspace", "⌘⌫"],
    ["Delete", "Delete", "⌦"],
    ["PageUp", "PgUp", "⇞"],
    ["End", "End", "↘"],
    ["ArrowLeft", "←", "←"],
    ["Escape", "Esc", "Esc"],
    ["NumpadMultiply", "Num *", "Num *"],
    ["Shift+Slash", "Shift+/", "⇧/"],
    ["F5", "F5", "F5"],
  ];
  test.each(captions)("caption of %s", (binding, linux, mac) => {
    expect(displayBinding(binding, "win")).toBe(linux);
    expect(displayBinding(binding, "mac")).toBe(mac);
  });
});

describe("command table", () => {
  // How many rows there are is the table's own business; what each must have is tested with it.
  test("the commands' ids are distinct, and every sc label has both languages", () => {
    const table = shortcutTable();
    expect(new Set(table.map((d) => d.id)).size).toBe(table.length);
    for (const d of table.filter((x) => x.label.startsWith("sc."))) {
      expect(tables.en[d.label], d.label).toBeTruthy();
      expect(tables.vi[d.label], d.label).toBeTruthy();
    }
    for (const d of table) for (const b of d.defaults) expect(normalizeBinding(b)).toBe(b);
  });

  test("plain Delete trashes except on a Mac, and is fixed in the sidebar likewise", () => {
    expect(shortcutDef("item.trash")?.defaults).toContain("Delete");
    expect(fixedKeys().some((f) => f.binding === "Delete" && f.when.includes("sidebar"))).toBe(true);
    setShortcutPlatform("mac");
    expect(shortcutDef("item.trash")?.defaults).not.toContain("Delete");
    expect(fixedKeys().some((f) => f.binding === "Delete")).toBe(false);
  });

  test("no two defaults clash, and none takes a fixed key", () => {
    for (const platform of ["win", "mac"] as const) {
      setShortcutPlatform(platform);
      for (const d of shortcutTable()) {
        for (const b of d.defaults) expect(conflictOf(d.id, b, {}), `${platform} ${d.id} ${b}`).toBeNull();
      }
    }
  });
});

describe("resolve", () => {
  const cases: [string, KeyLike | string, "grid" | "quick" | "viewer" | "sidebar", boolean, string | null][] = [
    ["J alone in the grid", "KeyJ", "grid", false, "folder.goto"],
    ["J alone in the viewer", "KeyJ", "viewer", false, null],
    ["J alone in quick look", "KeyJ", "quick", false, null],
    ["Ctrl+J in the viewer", { code: "KeyJ", ctrlKey: true }, "viewer", false, "folder.goto"],
    ["Ctrl+J in a text field", { code: "KeyJ", ctrlKey: true }, "grid", true, "folder.goto"],
    ["J alone in a text field", "KeyJ", "grid", true, null],
    ["T in a text field", { code: "KeyT", key: "t" }, "grid", true, null],
    ["T in the grid", { code: "KeyT", key: "t" }, "grid", false, "tags.add"],
    ["Ctrl+F in a text field", { code: "KeyF", ctrlKey: true }, "grid", true, "search"],
    ["Ctrl+Z in a text field belongs to the field", { code: "KeyZ", ctrlKey: true }, "grid", true, null],
    ["Ctrl+Shift+= zooms in", { code: "Equal", ctrlKey: true, shiftKey: true }, "quick", false, "zoom.in"],
    ["Ctrl+R renames a folder in the sidebar", "Mod+KeyR", "sidebar", false, "folder.rename"],
    ["Ctrl+R renames an item in the grid", "Mod+KeyR", "grid", false, "item.rename"],
    ["Delete trashes in the grid", { code: "Delete" }, "grid", false, "item.trash"],
    ["Delete does nothing in the sidebar", { code: "Delete" }, "sidebar", false, null],
    ["fixed key Enter in the grid", "Enter", "grid", false, null],
    ["Enter renames in the sidebar", "Enter", "sidebar", false, "folder.rename"],
    ["Shift alone", { code: "ShiftLeft", shiftKey: true }, "grid", false, null],
    ["nonsense text", "Hyper+KeyQ", "grid", false, null],
  ];
  test.each(cases)("%s", (_name, key, context, inField, want) => {
    expect(resolveKey(key, context, inField, {})).toBe(want);
  });

  test("an override moves the command and frees its old key", () => {
    const o = { "tags.add": ["KeyY"] };
    expect(resolveKey("KeyY", "grid", false, o)).toBe("tags.add");
    expect(resolveKey("KeyT", "grid", false, o)).toBeNull();
    expect(commandForBinding("KeyY", "viewer", o)).toBeNull();
  });

  test("without given overrides the stored ones apply", () => {
    localStorage.setItem(STORE, JSON.stringify({ cull: ["KeyY"] }));
    expect(resolveKey("KeyY", "grid")).toBe("cull");
    expect(resolveKey("KeyK", "grid")).toBeNull();
  });
});

describe("set and reset", () => {
  test("a clash with another command fails and names it", () => {
    expect(setBinding({}, "tags.add", "Mod+KeyZ")).toEqual({ ok: false, conflict: { kind: "command", id: "edit.undo" } });
  });

  test("swap gives the other command the former keys", () => {
    const r = setBinding({}, "tags.add", "Mod+KeyZ", true);
    expect(r).toEqual({ ok: true, overrides: { "edit.undo": ["KeyT"], "tags.add": ["Mod+KeyZ"] } });
  });

  test("swap keeps only the former keys that fit the other command", () => {
    // F2 fits; Ctrl+R clashes with item.rename in the grid; Enter is fixed there.
    const r = setBinding({}, "folder.rename", "Mod+Shift+KeyN", true);
    expect(r).toEqual({ ok: true, overrides: { "folder.create": ["F2"], "folder.rename": ["Mod+Shift+KeyN"] } });
  });

  test("fixed keys fail even with swap; Enter is free for a sidebar command", () => {
    expect(setBinding({}, "tags.add", "Enter", true)).toEqual({ ok: false, conflict: { kind: "fixed" } });
    expect(setBinding({}, "tags.add", "Shift+Digit3")).toEqual({ ok: false, conflict: { kind: "fixed" } });
    expect(setBinding({}, "folder.rename", "Enter")).toEqual({ ok: true, overrides: { "folder.rename": ["Enter"] } });
    expect(setBinding({}, "folder.moveUp", "Alt+KeyN")).toEqual({ ok: false, conflict: { kind: "fixed" } });
  });

  test("the same key is free when the contexts do not meet", () => {
    // Shift+F flips in the viewer only; compare lives in the grid.
    expect(setBinding({}, "compare", "Shift+KeyF")).toEqual({ ok: true, overrides: { compare: ["Shift+KeyF"] } });
  });

  test("no binding, unknown command, invalid key, back to the default", () => {
    expect(setBinding({}, "cull", null)).toEqual({ ok: true, overrides: { cull: [] } });
    const o = { cull: ["KeyY"] };
    // A name the table lacks does not build; one that comes from outside the typed code changes nothing.
    // @ts-expect-error: no command is named so
    expect(setBinding(o, "nope", "KeyQ")).toEqual({ ok: true, overrides: o });
    expect(setBinding(o, "cull", "Hyper+KeyQ")).toEqual({ ok: true, overrides: o });
    expect(setBinding(o, "cull", "KeyK")).toEqual({ ok: true, overrides: {} });
    expect(setBinding({}, "item.trash", "Mod+Backspace")).toEqual({ ok: true, overrides: { "item.trash": ["Mod+Backspace"] } });
  });

  test("reset takes the default keys back from whoever holds them", () => {
    const swapped = setBinding({}, "tags.add", "Mod+KeyZ", true);
    if (!swapped.ok) throw new Error("swap failed");
    expect(resetBinding(swapped.overrides, "edit.undo")).toEqual({ "tags.add": [] });
    // Undo had only T left, which goes back to "Add tags".
    expect(resetBinding(swapped.overrides, "tags.add")).toEqual({ "edit.undo": [] });
    expect(resetBinding({ cull: [] }, "cull")).toEqual({});
  });

  test("effective bindings: the override list when there is one", () => {
    expect(effectiveBindings("cull", {})).toEqual(["KeyK"]);
    expect(effectiveBindings("cull", { cull: [] })).toEqual([]);
    // @ts-expect-error: no row is named so
    expect(effectiveBindings("nope", {})).toEqual([]);
  });

  test("the key model takes the table's ids only: a misspelt one does not build", () => {
    // Each line below is a type error the compiler must see; were the ids plain strings, it would see none and fail.
    // @ts-expect-error: "tags.cpy" names no command
    expect(setBinding({}, "tags.cpy", "KeyY")).toEqual({ ok: true, overrides: {} });
    // @ts-expect-error: "tags.cpy" names no command
    expect(resetBinding({}, "tags.cpy")).toEqual({});
    // @ts-expect-error: "tags.cpy" names no command
    expect(conflictOf("tags.cpy", "KeyY", {})).toBeNull();
    // @ts-expect-error: overrides belong to commands only
    const stored: Overrides = { "tags.cpy": ["KeyY"] };
    expect(parseOverrides(stored)).toEqual({});
    // The rows that are no commands have no overrides either.
    // @ts-expect-error: "key.back" is a fixed key
    expect(setBinding({}, "key.back", "KeyY")).toEqual({ ok: true, overrides: {} });
  });
});

describe("stored overrides", () => {
  test.each([null, 3, "x", [["KeyA"]]])("%j gives no overrides", (raw) => {
    expect(parseOverrides(raw)).toEqual({});
  });

  test("keeps the first four, normalised, without repeats or invalid ones", () => {
    const raw = { cull: ["Shift+Mod+KeyY", "Mod+Shift+KeyY", "bogus", "F7", "F8", "F9"], nope: ["KeyQ"], compare: "KeyQ" };
    expect(parseOverrides(raw)).toEqual({ cull: ["Mod+Shift+KeyY", "F7"] });
  });

  test("two overrides on one key: the earlier command in the table keeps it", () => {
    expect(parseOverrides({ cull: ["KeyQ"], compare: ["KeyQ"] })).toEqual({ compare: ["KeyQ"], cull: [] });
  });

  test("a stored override wins over another command's default", () => {
    expect(parseOverrides({ cull: ["KeyT"] })).toEqual({ cull: ["KeyT"], "tags.add": [] });
  });

  test("a stored fixed key is dropped", () => {
    expect(parseOverrides({ compare: ["Enter", "KeyQ"] })).toEqual({ compare: ["KeyQ"] });
  });

  test("read once, saved through, subscribers told", () => {
    localStorage.setItem(STORE, JSON.stringify({ cull: ["KeyY"] }));
    expect(currentOverrides()).toEqual({ cull: ["KeyY"] });
    localStorage.setItem(STORE, JSON.stringify({ cull: ["KeyQ"] }));
    expect(currentOverrides()).toEqual({ cull: ["KeyY"] });
    const fn = vi.fn();
    const stop = subscribeOverrides(fn);
    saveOverrides({ compare: ["KeyQ"] });
    expect(fn).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(STORE)!)).toEqual({ compare: ["KeyQ"] });
    expect(currentOverrides()).toEqual({ compare: ["KeyQ"] });
    stop();
    saveOverrides({});
    expect(fn).toHaveBeenCalledTimes(1);
  });

  test("unreadable storage gives the defaults", () => {
    localStorage.setItem(STORE, "{not json");
    expect(currentOverrides()).toEqual({});
  });
});

test("a view using the overrides renders again after a save", () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  function Caption() {
    const o = useShortcutOverrides();
    return createElement("span", null, effectiveBindings("cull", o).join(","));
  }
  const div = document.createElement("div");
  const root = createRoot(div);
  act(() => root.render(createElement(Caption)));
  expect(div.textContent).toBe("KeyK");
  act(() => saveOverrides({ cull: ["KeyY"] }));
  expect(div.textContent).toBe("KeyY");
  act(() => root.unmount());
});
