import { beforeEach, describe, expect, test } from "vitest";
import { effectiveBindings, setShortcutPlatform, shortcutDef, type KeyLike, type Overrides } from "../../../src/views/main/model/shortcuts";
import { hasOverride, recordKey } from "../../../src/views/main/prefs/ShortcutRecorder";

beforeEach(() => setShortcutPlatform("win"));

const key = (code: string, mods: Partial<KeyLike> = {}, k?: string): KeyLike => ({ code, key: k ?? code, ...mods });

describe("recording a key", () => {
  const cases: [string, KeyLike, string][] = [
    ["Escape alone stops", key("Escape"), "stop"],
    ["Shift alone keeps recording", key("ShiftLeft", { shiftKey: true }, "Shift"), "ignore"],
    ["Ctrl alone keeps recording", key("ControlLeft", { ctrlKey: true }, "Control"), "ignore"],
    ["Backspace alone clears", key("Backspace"), "store"],
    ["Shift+Backspace is a binding", key("Backspace", { shiftKey: true }), "store"],
    ["a free key is stored", key("KeyK", { ctrlKey: true, altKey: true }, "k"), "store"],
    ["a fixed key is refused", key("Space", {}, " "), "reserved"],
    ["another command's key conflicts", key("KeyZ", { ctrlKey: true }, "z"), "conflict"],
  ];
  test.each(cases)("%s", (_name, e, kind) => {
    expect(recordKey(e, "compare", {}).kind).toBe(kind);
  });

  test("Backspace stores an empty list; Shift+Backspace stores that binding", () => {
    const cleared = recordKey(key("Backspace"), "edit.undo", {});
    expect(cleared).toEqual({ kind: "store", overrides: { "edit.undo": [] } });
    const shifted = recordKey(key("Backspace", { shiftKey: true }), "compare", {});
    expect(shifted.kind === "store" && shifted.overrides.compare).toEqual(["Shift+Backspace"]);
  });

  test("a conflict names the other command and the binding", () => {
    expect(recordKey(key("KeyZ", { ctrlKey: true }, "z"), "compare", {})).toEqual({
      kind: "conflict",
      binding: "Mod+KeyZ",
      other: "edit.undo",
    });
  });

  test("the item menu's own key names its entry and offers no swap", () => {
    expect(recordKey(key("KeyC", { ctrlKey: true, altKey: true, shiftKey: true }, "C"), "tags.copy", {})).toEqual({
      kind: "taken",
      binding: "Mod+Alt+Shift+KeyC",
      other: "item.copyFolderPath",
    });
  });

  test("a command without an override has nothing to reset", () => {
    const r = recordKey(key("KeyK", { ctrlKey: true, altKey: true }, "k"), "compare", {});
    const overrides: Overrides = r.kind === "store" ? r.overrides : {};
    expect(hasOverride("compare", overrides)).toBe(true);
    expect(hasOverride("edit.undo", overrides)).toBe(false);
    expect(effectiveBindings("compare", overrides)).toEqual(["Mod+Alt+KeyK"]);
    expect(shortcutDef("compare")).toBeDefined();
  });
});
