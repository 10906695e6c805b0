import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { LibraryListEntry } from "../../../src/api/generated/commands";
import type { LibraryMenuProps } from "../../../src/views/main/sidebar/LibraryMenu";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { empty_cache as emptyCache } from "../../../src/api/generated/plain";
import { closeRoot, container, openRoot, root } from "../render";

let bridge: FakeBridge;
let LibraryMenu: (p: LibraryMenuProps) => React.ReactNode;
let libs: LibraryListEntry[];

beforeEach(async () => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  libs = [
    { key: "k1", name: "Studio", path: "/libs/studio.sqlite", current: true },
    { key: "k2", name: "Đám cưới", path: "/libs/wedding.sqlite", current: false },
    { key: "k3", name: "Archive", path: "/libs/archive.sqlite", current: false },
  ];
  bridge = new FakeBridge();
  bridge
    .on("list_libraries", () => libs)
    .on("switch_library", () => null)
    .on("create_library", (a) => {
      if (a.name === "taken") return Promise.reject("library exists");
      return { key: "k9", name: a.name, path: `/libs/${String(a.name)}.sqlite`, current: false };
    });
  bridge.install();
  vi.resetModules();
  LibraryMenu = (await import("../../../src/views/main/sidebar/LibraryMenu")).LibraryMenu;
  openRoot();
});

afterEach(() => {
  closeRoot();
  removeBridge();
  localStorage.clear();
});

async function open(over: Partial<LibraryMenuProps> = {}) {
  const props: LibraryMenuProps = { onClose: vi.fn(), onAskDelete: vi.fn(), toast: vi.fn(), ...over };
  await act(async () => {
    root.render(<LibraryMenu {...props} />);
    await settle();
  });
  return props;
}

const row = (path: string) => container.querySelector<HTMLElement>(`[data-lib="${path}"]`)!;

function typeInto(input: HTMLInputElement, text: string) {
  Reflect.set(HTMLInputElement.prototype, "value", text, input);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function press(el: Element, key: string) {
  el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

test("pressing another library closes the menu and switches to its path", async () => {
  const props = await open();
  await act(async () => {
    row("/libs/wedding.sqlite").click();
    await settle();
  });
  expect(props.onClose).toHaveBeenCalled();
  expect(bridge.named("switch_library").map((c) => c.args.path)).toEqual(["/libs/wedding.sqlite"]);
});

test("pressing the current library only closes the menu; it has no delete button", async () => {
  const props = await open();
  const current = row("/libs/studio.sqlite");
  expect(current.querySelector(".sb-libmenu-del")).toBeNull();
  act(() => {
    current.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  });
  expect(props.onAskDelete).not.toHaveBeenCalled();
  await act(async () => {
    current.click();
    await settle();
  });
  expect(props.onClose).toHaveBeenCalled();
  expect(bridge.named("switch_library")).toHaveLength(0);
});

test("a failed switch is told", async () => {
  bridge.on("switch_library", () => Promise.reject("Error: disk gone"));
  const props = await open();
  await act(async () => {
    row("/libs/archive.sqlite").click();
    await settle();
  });
  expect(props.toast).toHaveBeenCalledWith("Could not switch library: disk gone");
});

test("the search folds marks; no match says so", async () => {
  await open();
  const search = container.querySelector<HTMLInputElement>(".sb-libmenu-search")!;
  act(() => typeInto(search, "dam"));
  expect([...container.querySelectorAll(".sb-libmenu-name")].map((e) => e.textContent)).toEqual(["Đám cưới"]);
  act(() => typeInto(search, "zzz"));
  expect(container.textContent).toContain("No Result");
});

test("delete asks through the sidebar", async () => {
  const props = await open();
  act(() => row("/libs/archive.sqlite").querySelector<HTMLElement>(".sb-libmenu-del")!.click());
  expect(props.onAskDelete).toHaveBeenCalledWith(libs[2]);
  expect(props.onClose).toHaveBeenCalled();
  expect(bridge.named("switch_library")).toHaveLength(0);
});

test("creating: a blank name does nothing; a name creates then switches to the new path", async () => {
  const props = await open();
  act(() => container.querySelector<HTMLElement>('[data-action="create"]')!.click());
  const field = container.querySelector<HTMLInputElement>(".sb-libmenu-name-field")!;
  act(() => typeInto(field, "   "));
  await act(async () => {
    press(field, "Enter");
    await settle();
  });
  expect(bridge.named("create_library")).toHaveLength(0);
  act(() => typeInto(field, " Family "));
  await act(async () => {
    press(field, "Enter");
    await settle();
  });
  expect(bridge.named("create_library").map((c) => c.args.name)).toEqual(["Family"]);
  expect(bridge.named("switch_library").map((c) => c.args.path)).toEqual(["/libs/Family.sqlite"]);
  expect(props.onClose).toHaveBeenCalled();
});

test("a refused name shows the error under the field and the menu stays open", async () => {
  const props = await open();
  act(() => container.querySelector<HTMLElement>('[data-action="create"]')!.click());
  const field = container.querySelector<HTMLInputElement>(".sb-libmenu-name-field")!;
  act(() => typeInto(field, "taken"));
  await act(async () => {
    press(field, "Enter");
    await settle();
  });
  const text = "Could not create library “taken”: library exists";
  expect(container.querySelector(".sb-libmenu-error")?.textContent).toBe(text);
  expect(props.toast).toHaveBeenCalledWith(text);
  expect(props.onClose).not.toHaveBeenCalled();
  expect(bridge.named("switch_library")).toHaveLength(0);
  // Escape gives the button back without closing the menu.
  act(() => press(container.querySelector(".sb-libmenu-name-field")!, "Escape"));
  expect(container.querySelector('[data-action="create"]')).not.toBeNull();
  expect(props.onClose).not.toHaveBeenCalled();
});

test("a list failure is shown", async () => {
  bridge.on("list_libraries", () => Promise.reject("db locked"));
  await open();
  expect(container.textContent).toContain("Could not read the library list: db locked");
});

test("entries without a back end are hidden; preferences only when handed in", async () => {
  await open();
  expect(container.textContent).not.toContain("Empty cache");
  expect(container.textContent).not.toContain("Merge Library");
  expect(container.textContent).not.toContain("Switch Library...");
  expect(container.textContent).not.toContain("Preferences...");
  const onOpenPreferences = vi.fn();
  await open({ onOpenPreferences });
  act(() => container.querySelector<HTMLElement>('[data-action="prefs"]')!.click());
  expect(onOpenPreferences).toHaveBeenCalled();
});

test("Empty cache and reload keeps the notice for after the reload, then reloads", async () => {
  let answer: (v: unknown) => void = () => {};
  bridge.on("empty_cache", () => new Promise((r) => (answer = r)));
  const reload = vi.fn();
  await open({ reload, emptyCache });
  const entry = container.querySelector<HTMLElement>('[data-action="emptyCache"]')!;
  await act(async () => {
    entry.click();
    await settle();
  });
  expect(entry.textContent).toBe("Emptying cache…");
  expect(entry.getAttribute("aria-disabled")).toBe("true");
  await act(async () => {
    entry.click();
    answer({ freedBytes: 3 * 1024 * 1024, files: 1234 });
    await settle();
  });
  expect(bridge.named("empty_cache")).toHaveLength(1);
  expect(sessionStorage.getItem("quarn.cacheEmptied")).toBe(
    "Cache emptied: 3.00 MB freed (1,234 files). Thumbnails are made again as you browse.",
  );
  expect(reload).toHaveBeenCalledTimes(1);
  sessionStorage.clear();
});

test("a cache that cannot be emptied says so, gives the entry back and does not reload", async () => {
  bridge.on("empty_cache", () => Promise.reject("cache: Permission denied (os error 13)"));
  const reload = vi.fn();
  const props = await open({ reload, emptyCache });
  const entry = container.querySelector<HTMLElement>('[data-action="emptyCache"]')!;
  await act(async () => {
    entry.click();
    await settle();
  });
  expect(props.toast).toHaveBeenCalledWith("Could not empty the cache: cache: Permission denied (os error 13)");
  expect(entry.textContent).toBe("Empty cache and reload");
  expect(reload).not.toHaveBeenCalled();
  expect(sessionStorage.getItem("quarn.cacheEmptied")).toBeNull();
});

test("Switch Library... closes the menu and opens the dialog", async () => {
  const onOpenSwitch = vi.fn();
  const props = await open({ onOpenSwitch });
  act(() => container.querySelector<HTMLElement>('[data-action="switch"]')!.click());
  expect(props.onClose).toHaveBeenCalled();
  expect(onOpenSwitch).toHaveBeenCalledTimes(1);
});
