import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";
import { closeRoot, openRoot, root } from "./render";

let bridge: FakeBridge;
let M: typeof import("../../src/views/main/AppMenu");

beforeEach(async () => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  bridge = new FakeBridge();
  bridge.on("app_lock_now", () => ({ enabled: true, locked: true, hint: null }));
  bridge.install();
  vi.resetModules();
  M = await import("../../src/views/main/AppMenu");
  openRoot();
});

afterEach(() => {
  closeRoot();
  document.body.innerHTML = "";
  removeBridge();
  localStorage.clear();
});

const rows = () => [...document.querySelectorAll<HTMLElement>(".ctx-row")];
const row = (label: string) => rows().find((r) => r.querySelector(".ctx-label")?.textContent === label)!;

async function openMenu(onOpenPreferences = vi.fn()) {
  await act(async () => {
    root.render(<M.default onOpenPreferences={onOpenPreferences} />);
    await settle();
  });
  const button = document.querySelector<HTMLElement>(".app-menu-button")!;
  expect(button.getAttribute("aria-label")).toBe("Marlun Studio");
  await act(async () => {
    button.click();
    await settle();
  });
  return onOpenPreferences;
}

test.each([
  ["Import from Card...", "ingest-open", undefined],
  ["Zoom In", "menu-zoom", 1],
  ["Undo", "menu-undo", undefined],
  ["Redo", "menu-redo", undefined],
  ["Select All", "menu-select-all", undefined],
  ["Guides", "menu-guides", undefined],
])("%s reaches the page's listeners of %s, as the native item does", async (label, event, payload) => {
  const heard = vi.fn();
  const stop = bridge.install().listen(event, (e) => {
    heard(e.payload);
  });
  await openMenu();
  await act(async () => {
    row(label).click();
    await settle();
  });
  expect(heard).toHaveBeenCalledTimes(1);
  expect(heard).toHaveBeenCalledWith(payload);
  stop();
});

test("Lock Now and Ctrl+Alt+L lock through the same command; Preferences opens them", async () => {
  const prefs = await openMenu();
  expect(row("Lock Now").textContent).toContain("Ctrl+Alt+L");
  await act(async () => {
    row("Lock Now").click();
    await settle();
  });
  expect(bridge.named("app_lock_now")).toHaveLength(1);
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyL", key: "l", ctrlKey: true, altKey: true, bubbles: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyL", key: "l", ctrlKey: true, bubbles: true }));
    await settle();
  });
  expect(bridge.named("app_lock_now")).toHaveLength(2);
  await act(async () => {
    document.querySelector<HTMLElement>(".app-menu-button")!.click();
    await settle();
  });
  await act(async () => {
    row("Preferences...").click();
    await settle();
  });
  expect(prefs).toHaveBeenCalled();
});

// The key is the native menu's accelerator: a text field with the focus does not keep it.
test.each([
  ["Ctrl+Alt+L in a text field", { code: "KeyL", key: "l", ctrlKey: true, altKey: true }, 1],
  ["Ctrl+Alt+Shift+L in a text field", { code: "KeyL", key: "L", ctrlKey: true, altKey: true, shiftKey: true }, 0],
])("%s locks %i time(s)", async (_, init, times) => {
  await openMenu();
  const field = document.createElement("input");
  document.body.appendChild(field);
  field.focus();
  await act(async () => {
    field.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true }));
    await settle();
  });
  expect(bridge.named("app_lock_now")).toHaveLength(times);
});
