import { act } from "react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { setLanguage } from "../../../src/i18n";
import {
  currentOverrides,
  effectiveBindings,
  forgetOverrides,
  saveOverrides,
  setShortcutPlatform,
  type CommandId,
} from "../../../src/views/main/model/shortcuts";
import { ResetAllShortcuts, ShortcutRecorder } from "../../../src/views/main/prefs/ShortcutRecorder";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(() => {
  setLanguage("en");
  setShortcutPlatform("win");
  localStorage.clear();
  forgetOverrides();
  openRoot();
});
afterEach(() => {
  closeRoot();
  localStorage.clear();
  forgetOverrides();
});

const cell = (id: string) => container.querySelector<HTMLButtonElement>(`[data-testid="sc-cell-${id}"]`)!;
const press = (init: KeyboardEventInit) =>
  act(() => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init }));
  });
const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;

function mount() {
  act(() =>
    root.render(
      <>
        <ShortcutRecorder id="folder.toggleAll" />
        <ShortcutRecorder id="folder.rename" />
        <ResetAllShortcuts />
      </>,
    ),
  );
}

test("shows the bindings, records a new one, and resets it", () => {
  mount();
  expect(cell("folder.rename").textContent).toBe("Ctrl+R  ·  F2  ·  Enter");
  expect(container.querySelector<HTMLButtonElement>(".sc-reset")!.disabled).toBe(true);
  expect(button("Reset all to default").disabled).toBe(true);

  act(() => cell("folder.rename").click());
  expect(cell("folder.rename").textContent).toBe("Press keys… (Esc to cancel, Backspace to clear)");
  press({ code: "ShiftLeft", key: "Shift", shiftKey: true });
  expect(cell("folder.rename").textContent).toContain("Press keys");
  press({ code: "KeyE", key: "E", shiftKey: true, altKey: true });
  expect(effectiveBindings("folder.rename", currentOverrides())).toEqual(["Alt+Shift+KeyE"]);
  expect(cell("folder.rename").textContent).toBe("Alt+Shift+E");
  expect(button("Reset all to default").disabled).toBe(false);

  act(() => button("Reset all to default").click());
  expect(currentOverrides()).toEqual({});
});

test("Backspace alone clears the keys and marks the cell empty", () => {
  mount();
  act(() => cell("folder.rename").click());
  press({ code: "Backspace", key: "Backspace" });
  expect(currentOverrides()).toEqual({ "folder.rename": [] });
  expect(cell("folder.rename").textContent).toBe("Record shortcut");
  expect(cell("folder.rename").classList.contains("empty")).toBe(true);
});

test("a key of another command offers a swap that leaves it its other keys", () => {
  mount();
  act(() => cell("folder.toggleAll").click());
  press({ code: "F2", key: "F2" });
  expect(container.textContent).toContain("F2 is already used by “Rename folder”.");
  expect(currentOverrides()).toEqual({});
  act(() => button("Swap").click());
  const o = currentOverrides();
  expect(effectiveBindings("folder.toggleAll", o)).toEqual(["F2"]);
  expect(effectiveBindings("folder.rename", o)).toEqual(expect.arrayContaining(["Mod+KeyR", "Enter"]));
  expect(effectiveBindings("folder.rename", o)).not.toContain("F2");
});

// A menu entry's own key: the item menu's in the window, the application menu's everywhere, the sidebar too.
test.each([
  ["Folder path", "tags.copy", { code: "KeyC", key: "C", ctrlKey: true, altKey: true, shiftKey: true }, "Ctrl+Alt+Shift+C"],
  ["Lock Now", "tags.copy", { code: "KeyL", key: "l", ctrlKey: true, altKey: true }, "Ctrl+Alt+L"],
  ["Lock Now", "folder.moveUp", { code: "KeyL", key: "l", ctrlKey: true, altKey: true }, "Ctrl+Alt+L"],
])("the key of \"%s\" is refused for %s with its name, and nothing moves", (name, id, init, shown) => {
  act(() => root.render(<ShortcutRecorder id={id as CommandId} />));
  act(() => cell(id).click());
  press(init);
  expect(container.querySelector(".sc-message")?.textContent).toBe(`${shown} is already used by “${name}”.OK`);
  expect(button("Swap")).toBeUndefined();
  act(() => button("OK").click());
  expect(container.querySelector(".sc-message")).toBeNull();
  expect(currentOverrides()).toEqual({});
});

test("a press elsewhere stops recording without storing", () => {
  saveOverrides({});
  mount();
  act(() => cell("folder.rename").click());
  act(() => {
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  expect(cell("folder.rename").textContent).not.toContain("Press keys");
});
