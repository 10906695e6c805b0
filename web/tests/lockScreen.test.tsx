import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FakeBridge, removeBridge, settle } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let container: HTMLElement;
let locked = true;
const PASSWORD = "sesame";

beforeEach(() => {
  locked = true;
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ theme: "light", lang: "en", menuIcon: false }));
  bridge = new FakeBridge();
  bridge.install();
  bridge
    .on("app_lock_status", () => ({ enabled: true, locked, hint: "pet's name", broken: false }))
    .on("app_unlock", (a) => {
      if (a.password !== PASSWORD) return Promise.reject("wrong");
      locked = false;
      return { enabled: true, locked: false, hint: "pet's name", broken: false };
    })
    .on("set_menu_lang", () => null)
    .on("set_menu_icon", () => null);
  container = document.createElement("div");
  document.body.appendChild(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  removeBridge();
  localStorage.clear();
});

function Main() {
  return <div id="main-view">main</div>;
}

async function mountGate(load = vi.fn(() => Promise.resolve({ default: Main }))) {
  vi.resetModules();
  const LockGate = (await import("../src/lock/LockGate")).default;
  root = createRoot(container);
  await act(async () => {
    root.render(<LockGate load={load} />);
    await settle();
  });
  return load;
}

const field = () => container.querySelector<HTMLInputElement>("input.lock-field")!;

// Through the element's own setter, past React's value tracking, as typing does.
function enterText(input: HTMLInputElement, text: string) {
  Reflect.set(HTMLInputElement.prototype, "value", text, input);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

async function typeAndSubmit(text: string) {
  act(() => enterText(field(), text));
  await act(async () => {
    field().form!.requestSubmit();
    await settle();
  });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

test("applies the stored settings, shows the lock screen and loads nothing while locked", async () => {
  const load = await mountGate();
  expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  expect(document.documentElement.lang).toBe("en");
  expect(bridge.named("set_menu_lang")[0].args).toEqual({ lang: "en" });
  expect(bridge.named("set_menu_icon")[0].args).toEqual({ show: false });
  expect(container.textContent).toContain("Marlun Studio is locked");
  expect(container.textContent).toContain("Hint: pet's name");
  expect(field().placeholder).toBe("Enter Password");
  expect(load).not.toHaveBeenCalled();
  expect(bridge.named("list_libraries")).toHaveLength(0);
});

test("an empty field sends nothing; a wrong password marks and selects the text", async () => {
  await mountGate();
  await typeAndSubmit("");
  expect(bridge.named("app_unlock")).toHaveLength(0);

  await typeAndSubmit("nope");
  expect(bridge.named("app_unlock")).toHaveLength(1);
  expect(container.querySelector(".lock-error")!.textContent).toBe("Wrong password");
  expect(field().classList.contains("wrong")).toBe(true);
  expect(field().value).toBe("nope");
  expect([field().selectionStart, field().selectionEnd]).toEqual([0, 4]);

  act(() => enterText(field(), "x"));
  expect(field().classList.contains("wrong")).toBe(false);
});

test("the right password shows the main view; a later lock hides it without unmounting", async () => {
  const load = await mountGate();
  await typeAndSubmit(PASSWORD);
  expect(load).toHaveBeenCalledTimes(1);
  const main = container.querySelector("#main-view")!;
  expect(main).not.toBeNull();
  expect(container.querySelector(".lock-screen")).toBeNull();

  locked = true;
  await act(async () => {
    bridge.emit("app-lock-changed", { locked: true });
    await settle();
  });
  const host = container.querySelector<HTMLElement>(".lock-host")!;
  expect(host.hidden).toBe(true);
  expect(host.hasAttribute("inert")).toBe(true);
  expect(host.getAttribute("aria-hidden")).toBe("true");
  expect(container.querySelector("#main-view")).toBe(main);
  expect(container.querySelector(".lock-screen")).not.toBeNull();
});
