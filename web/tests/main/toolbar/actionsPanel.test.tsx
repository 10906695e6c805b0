import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import ActionsButton from "../../../src/views/actions/ActionsPanel";
import { listActions, saveActions, type Action } from "../../../src/views/actions/actionsModel";
import { closeActionsPanel } from "../../../src/views/actions/panelState";
import { closeRoot, container, openRoot, root } from "../render";

const stored: Action[] = [
  { id: "a1", name: "Four stars", shortcut: null, steps: [{ kind: "rating", value: 4 }] },
  { id: "a2", name: "Tag wedding", shortcut: null, steps: [{ kind: "addTags", tags: ["wedding"] }] },
];

beforeEach(() => {
  setLanguage("en");
  saveActions(stored);
  openRoot();
  act(() => root.render(<ActionsButton selectedCount={2} vfolders={[]} libKey="k" onRun={vi.fn()} />));
});
afterEach(() => {
  act(() => closeActionsPanel());
  closeRoot();
});

const button = () => container.querySelector<HTMLButtonElement>("[data-testid=actions-button]")!;
const rows = () => [...container.querySelectorAll<HTMLElement>("[data-testid=act-row]")];
const menu = () => container.querySelector(".ctx-menu");
const escape = () =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  });
const open = () => act(() => button().click());

test("the button's tooltip names its key", () => {
  expect(button().title).toBe("Actions (G)");
});

test("a right-click on a row opens its menu at the pointer; Escape closes the menu, then the panel", () => {
  open();
  act(() => {
    rows()[1].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 70 }));
  });
  expect(menu()).not.toBeNull();
  expect(menu()!.textContent).toContain("Edit");
  expect(menu()!.textContent).toContain("Duplicate");
  expect(menu()!.textContent).toContain("Remove");
  escape();
  expect(menu()).toBeNull();
  expect(rows()).toHaveLength(2);
  escape();
  expect(rows()).toHaveLength(0);
});

test.each([
  ["right-click", (row: HTMLElement) => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }))],
  ["More", (row: HTMLElement) => row.querySelector<HTMLButtonElement>('button[aria-label="More"]')!.click()],
] as const)("the menu from %s acts on its own row: Duplicate, then Remove", (_, openMenu) => {
  open();
  act(() => {
    openMenu(rows()[0]);
  });
  const entry = (label: string) => [...menu()!.querySelectorAll<HTMLElement>("*")].find((e) => e.textContent === label && e.closest("button, [role=menuitem]"))!;
  act(() => (entry("Duplicate").closest("button, [role=menuitem]") as HTMLElement).click());
  expect(listActions().map((a) => a.name)).toEqual(["Four stars", "Tag wedding", "Four stars copy"]);
  expect(listActions()[2].shortcut).toBeNull();
  expect(listActions()[2].id).not.toBe("a1");
  act(() => {
    openMenu(rows()[1]);
  });
  act(() => (entry("Remove").closest("button, [role=menuitem]") as HTMLElement).click());
  expect(listActions().map((a) => a.name)).toEqual(["Four stars", "Four stars copy"]);
});

// Actions run before the window's commands: a key that a row of the command
// table holds would hide it, so the editor refuses it and names the row as
// the Preferences do.
test.each([
  ["Folder path's key", { code: "KeyC", key: "C", ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Alt+Shift+C is already used by "Folder path"'],
  ["Lock Now's key", { code: "KeyL", key: "l", ctrlKey: true, altKey: true }, 'Ctrl+Alt+L is already used by "Lock Now"'],
  ["a command's key", { code: "KeyZ", key: "z", ctrlKey: true }, 'Ctrl+Z is already used by "Undo"'],
  ["a fixed key", { code: "Space", key: " " }, "Space is a fixed key of the app"],
  ["a free key", { code: "KeyK", key: "k", ctrlKey: true, altKey: true }, null],
])("recording %s in the editor", (_, init, refusal) => {
  open();
  act(() => {
    rows()[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  });
  act(() => [...menu()!.querySelectorAll<HTMLElement>("button, [role=menuitem]")].find((e) => e.textContent === "Edit")!.click());
  const record = () => document.querySelector<HTMLButtonElement>("[data-testid=act-record]")!;
  act(() => record().click());
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true }));
  });
  expect(document.querySelector(".act-refusal")?.textContent ?? null).toBe(refusal);
  expect(record().textContent).toBe(refusal === null ? "Ctrl+Alt+K" : "None — click to record");
});
