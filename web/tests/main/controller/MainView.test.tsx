import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, expect, test, vi } from "vitest";
import type { ItemQuery, ItemRow } from "../../../src/api/generated/commands";
import { deferred } from "../../deferred";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { installDragRegions } from "../../../src/entry/pageBehaviour";
import { answerMainStart, renderMainView } from "../mainStart";
import { row } from "../model/rows";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root | null;
let container: HTMLElement;
let items: ItemRow[];
let total: number;

// The first import of the whole window takes a while to transform.
beforeAll(async () => {
  await import("../../../src/views/main/MainView");
}, 60_000);

beforeEach(() => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false }));
  items = [row(1, { rating: 0, label: null }), row(2, { rating: 1, label: "green" }), row(3, { rating: 2, label: null })];
  total = items.length;
  bridge = new FakeBridge();
  bridge.install();
  const folders = [{ id: 1, path: "/photos", name: "photos", itemCount: 3, kind: "local", online: true, volumeKind: "local" }];
  answerMainStart(bridge, () => folders, 3)
    .on("count_query", () => total)
    .on("query_items", (a) => items.slice(a.offset as number, (a.offset as number) + (a.limit as number)))
    .on("query_ids", () => Array.from({ length: total }, (_, i) => i + 1))
    .on("item_detail", (a) => {
      const it = items.find((r) => r.id === a.id);
      return it ? { item: it, note: "", url: "", tags: [], vfolders: [], palette: [], exif: {} } : null;
    })
    .on("set_rating_many", () => null)
    .on("set_label_many", () => null)
    .on("touch_viewed", () => null);
  container = document.createElement("div");
  document.body.appendChild(container);
  root = null;
});

afterEach(() => {
  vi.useRealTimers();
  if (root) act(() => root?.unmount());
  container.remove();
  removeBridge();
  localStorage.clear();
});

async function mount() {
  root = createRoot(container);
  await renderMainView(root);
}

async function flush(rounds = 30) {
  await act(async () => {
    await settle(rounds);
  });
}

async function key(code: string, keyName: string, init: KeyboardEventInit = {}) {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { code, key: keyName, bubbles: true, cancelable: true, ...init }));
    await settle(30);
  });
}

/** The element once it is in the page: dialogs come with their own code, loaded when first opened. */
async function shown(selector: string, timeoutMs = 5000): Promise<Element | null> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const el = container.querySelector(selector);
    if (el || Date.now() > until) return el;
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
  }
}

const lastQuery = () => bridge.named("count_query").at(-1)?.args.query as ItemQuery | undefined;
const toastTexts = () => [...container.querySelectorAll(".toast-text")].map((e) => e.textContent ?? "");

test("start: the sidebar sources and the list of all items are read", async () => {
  await mount();
  for (const name of ["list_folders", "list_vfolders", "sidebar_counts", "list_tag_infos", "list_smart_folders", "list_tag_groups", "list_quick_access"])
    expect(bridge.named(name).length, name).toBeGreaterThan(0);
  expect(lastQuery()?.scope).toEqual({ type: "all" });
});

test("start: the list's count and first page are asked before anything the other panes ask", async () => {
  await mount();
  const names = bridge.calls.map((c) => c.name);
  const firstOf = (name: string) => names.indexOf(name);
  const listFirst = Math.max(firstOf("count_query"), firstOf("query_items"));
  expect(listFirst).toBeGreaterThanOrEqual(0);
  for (const name of ["filter_counts", "list_folders", "list_vfolders", "sidebar_counts", "list_tag_infos"]) {
    expect(firstOf(name), name).toBeGreaterThan(listFirst);
  }
});

test.each([
  ["the default settings", {}, null],
  ["a stored sort, direction and hidden kinds, and a stored search scope", { sort: "name", asc: false, hideKinds: ["raw", "video"] }, { fields: ["name", "tags"] }],
])("start: the count and first page asked before the window's code are its own, not asked again (%s)", async (_name, ui, scope) => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en", menuIcon: false, ...ui }));
  if (scope) localStorage.setItem("marlun-quarn.search-scope.v1", JSON.stringify(scope));
  // What a window asks without it, for the same settings.
  await mount();
  const own = bridge.named("query_items")[0].args.query;
  act(() => root?.unmount());
  bridge.calls = [];

  vi.resetModules();
  const { askStartQuery } = await import("../../../src/views/main/controller/startQuery");
  await askStartQuery();
  expect(bridge.named("query_items").map((c) => c.args.query)).toEqual([own]);
  const MainView = (await import("../../../src/views/main/MainView")).default;
  root = createRoot(container);
  await act(async () => {
    root?.render(<MainView />);
    await settle(30);
  });
  // The other counts are the filter's facets, each with a query of its own.
  const ofOwn = (name: string) => bridge.named(name).filter((c) => JSON.stringify(c.args.query) === JSON.stringify(own));
  expect(ofOwn("count_query")).toHaveLength(1);
  expect(bridge.named("query_items")).toHaveLength(1);
});

test("a burst of library-changed reloads once, 300 ms after the last event", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  await mount();
  const folders = bridge.named("list_folders").length;
  const counts = bridge.named("count_query").length;
  for (let i = 0; i < 3; i++) {
    act(() => bridge.emit("library-changed", null));
    await act(async () => {
      vi.advanceTimersByTime(200);
      await settle();
    });
  }
  expect(bridge.named("list_folders").length).toBe(folders);
  await act(async () => {
    vi.advanceTimersByTime(100);
    await settle(30);
  });
  expect(bridge.named("list_folders").length).toBe(folders + 1);
  expect(bridge.named("count_query").length).toBe(counts + 1);
});

test("digits rate the targets, Shift moves on, 8 twice clears green", async () => {
  await mount();
  await key("ArrowRight", "ArrowRight"); // no focus: the first item
  await key("Digit3", "3");
  expect(bridge.named("set_rating_many").at(-1)?.args).toMatchObject({ ids: [1], rating: 3 });
  await key("Digit4", "$", { shiftKey: true });
  expect(bridge.named("set_rating_many").at(-1)?.args).toMatchObject({ ids: [1], rating: 4 });
  // The focus moved on: the next digit rates the second item.
  await key("Digit5", "5");
  expect(bridge.named("set_rating_many").at(-1)?.args).toMatchObject({ ids: [2], rating: 5 });
  await key("Digit8", "8");
  expect(bridge.named("set_label_many").at(-1)?.args).toMatchObject({ ids: [2], label: null });
  await key("Digit8", "8");
  expect(bridge.named("set_label_many").at(-1)?.args).toMatchObject({ ids: [2], label: "green" });
});

test.each([
  ["in the grid", false],
  ["with the viewer open", true],
])("a rating typed %s shows at once in the inspector's stars", async (_where, viewer) => {
  await mount();
  await key("ArrowRight", "ArrowRight");
  if (viewer) {
    await key("Enter", "Enter");
    expect(await shown(".viewer-stage")).not.toBeNull();
  }
  await flush();
  const lit = () => container.querySelectorAll(".ins-stars .ins-star.on").length;
  expect(lit()).toBe(0);
  for (const n of [3, 5, 1]) {
    await key(`Digit${n}`, String(n));
    await flush();
    expect(bridge.named("set_rating_many").at(-1)?.args).toMatchObject({ ids: [1], rating: n });
    expect(lit()).toBe(n);
  }
});

test("keys typed into a text field do not rate", async () => {
  await mount();
  await key("ArrowRight", "ArrowRight");
  const input = container.querySelector<HTMLInputElement>("input.tb-search-input")!;
  input.focus();
  await key("Digit3", "3");
  expect(bridge.named("set_rating_many")).toHaveLength(0);
});

test("a refused rating puts the old one back and says so once", async () => {
  bridge.on("set_rating_many", () => Promise.reject("disk is read-only"));
  await mount();
  await key("ArrowRight", "ArrowRight");
  await key("ArrowRight", "ArrowRight"); // item 2, one star
  await key("Digit5", "5");
  await flush();
  const shown = toastTexts().filter((t) => t.includes("disk is read-only"));
  expect(shown).toHaveLength(1);
  expect(shown[0]).toContain("star rating");
});

test("select all takes every id of the query, not only the loaded ones", async () => {
  total = 30000;
  await mount();
  await act(async () => {
    bridge.emit("menu-select-all", null);
    await settle(30);
  });
  expect(bridge.named("query_ids")).toHaveLength(1);
  await key("Digit2", "2");
  expect((bridge.named("set_rating_many").at(-1)?.args.ids as number[]).length).toBe(30000);
});

test("menu undo in the search field leaves the history alone", async () => {
  await mount();
  const input = container.querySelector<HTMLInputElement>("input.tb-search-input")!;
  input.focus();
  const pageCommand = vi.fn(() => true);
  Object.defineProperty(document, "execCommand", { value: pageCommand, configurable: true });
  await act(async () => {
    bridge.emit("menu-undo", null);
    await settle(30);
  });
  expect(pageCommand).toHaveBeenCalledWith("undo");
  expect(toastTexts().some((t) => t.includes("Nothing to undo"))).toBe(false);
});

test("library-switched: new name, the search cleared, all items of the new library", async () => {
  await mount();
  const input = container.querySelector<HTMLInputElement>("input.tb-search-input")!;
  await act(async () => {
    Reflect.set(HTMLInputElement.prototype, "value", "cat", input);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 80));
    await settle(30);
  });
  expect(lastQuery()?.filter?.search).toBe("cat");
  const before = bridge.named("list_folders").length;
  await act(async () => {
    bridge.emit("library-switched", { key: "bbbbbbbbbbbbbbbb", name: "Work", path: "/l/work.sqlite" });
    await settle(30);
  });
  expect(input.value).toBe("");
  expect(lastQuery()?.filter?.search ?? null).toBeNull();
  expect(lastQuery()?.scope).toEqual({ type: "all" });
  expect(bridge.named("list_folders").length).toBeGreaterThan(before);
  expect(container.textContent).toContain("Work");
  // The reads follow the open library without a key; an edit after the switch carries the new one.
  expect(bridge.named("count_query").at(-1)?.args).not.toHaveProperty("lib");
  bridge.on("set_rating_many", () => null);
  await (await import("../../../src/api/generated/keyed")).set_rating_many({ ids: [1], rating: 3 });
  expect(bridge.named("set_rating_many").at(-1)?.args.lib).toBe("bbbbbbbbbbbbbbbb");
});

test("unmounting ends every subscription", async () => {
  await mount();
  act(() => root?.unmount());
  root = null;
  const left = [...bridge.listeners.entries()].filter(([, set]) => set.size > 0).map(([name]) => name);
  expect(left).toEqual([]);
});

test.each([
  ["KeyE", "e", { ctrlKey: true }, "Export to Computer"],
  ["KeyE", "E", { shiftKey: true }, "Export in Specified Format/Dimension"],
])("%s with %j exports the targets in its mode", async (code, keyName, mods, title) => {
  await mount();
  await key("ArrowRight", "ArrowRight");
  await key(code, keyName, mods);
  const dialog = await shown('[role="dialog"]');
  expect(dialog?.getAttribute("aria-label")).toBe(title);
  expect(dialog?.textContent).toContain("1 item(s)");
  await key("Escape", "Escape");
  expect(container.querySelector('[role="dialog"]')).toBeNull();
});

test("the middle button on the viewer's stage pins the item shown", async () => {
  bridge.on("pin_items", (a) => (a.ids as number[]).length);
  await mount();
  await key("ArrowRight", "ArrowRight");
  await key("Enter", "Enter");
  const stage = await shown(".viewer-stage");
  await act(async () => {
    stage?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 1 }));
    await settle(30);
  });
  expect(bridge.named("pin_items").map((c) => c.args.ids)).toEqual([[1]]);
});

test.each([
  ["only links", "pin-only-links", "Could not pin: the files are symbolic links; only a photo's own file is pinned"],
  ["a window that cannot open", "no display", "Could not pin: no display"],
])("a refused pin (%s) is told in the window's language", async (_what, refusal, said) => {
  bridge.on("pin_items", () => Promise.reject(refusal));
  await mount();
  await key("ArrowRight", "ArrowRight");
  await key("KeyP", "P", { shiftKey: true });
  await act(() => settle(30));
  expect(bridge.named("pin_items")).toHaveLength(1);
  expect(toastTexts()).toContain(said);
});

test("an export key without targets opens nothing", async () => {
  await mount();
  await key("KeyE", "e", { ctrlKey: true });
  expect(container.querySelector('[role="dialog"]')).toBeNull();
});

test("Ctrl+, opens the preferences and Ctrl+Alt+Shift+N the smart-folder editor, which creates the folder and goes to it", async () => {
  bridge
    .on("app_lock_status", () => ({ enabled: false, locked: false, hint: "", broken: false }))
    .on("count_smart_rules", () => 12)
    .on("proof_albums", () => [])
    .on("create_smart_folder", (a) => ({ id: 9, parentId: a.parentId, name: a.name, isGroup: false, sortOrder: 0, itemCount: 0, rules: a.rules }));
  await mount();
  await key("Comma", ",", { ctrlKey: true });
  expect(await shown(".pf-window")).not.toBeNull();
  await key("Escape", "Escape");
  expect(container.querySelector(".pf-window")).toBeNull();

  const albumReads = bridge.named("proof_albums").length;
  await key("KeyN", "N", { ctrlKey: true, altKey: true, shiftKey: true });
  expect(await shown(".se-dialog")).not.toBeNull();
  // The editor's album list is an ordinary one: it asks for no access codes (the proofing duties ask for them).
  expect(bridge.named("proof_albums").slice(albumReads).map((c) => c.args)).toContainEqual({ withCodes: false });
  const create = [...container.querySelectorAll("button")].find((b) => b.textContent === "Create")!;
  await act(async () => {
    create.click();
    await settle(30);
  });
  expect(container.querySelector(".se-dialog")).toBeNull();
  expect(bridge.named("create_smart_folder")[0].args).toMatchObject({ parentId: null, name: "Untitled", isGroup: false });
  await flush();
  expect(lastQuery()?.scope).toEqual({ type: "smartFolder", id: 9 });
});

// Each row: where Refresh is pressed, the rescan command it sends (none elsewhere), that command's
// answer and whether a toast says it failed.
type Place = "source" | "all" | "recent";
const rescanCases: [string, Place, string | null, "ok" | "refused", boolean][] = [
  ["in a source folder rescans it, then reloads", "source", "rescan_folder", "ok", false],
  ["a refused rescan is said in a toast, and the window still reloads", "source", "rescan_folder", "refused", true],
  ["in All rescans every source folder, then reloads", "all", "rescan_all", "ok", false],
  ["a refused rescan of All is said in a toast", "all", "rescan_all", "refused", true],
  ["elsewhere only reloads", "recent", null, "ok", false],
];

test.each(rescanCases)("Refresh %s", async (_what, place, command, answer, toast) => {
  const asked = deferred<null>();
  bridge.on("rescan_folder", () => asked.promise).on("rescan_all", () => asked.promise);
  await mount();
  const click = async (selector: string) => {
    await act(async () => {
      (container.querySelector(selector) as HTMLElement).click();
      await settle(30);
    });
  };
  if (place === "source") await click('[data-source="1"]');
  if (place === "recent") await click('[data-system="recent"]');
  const reads = bridge.named("list_folders").length;
  await click(".tb-layout");
  await click(".lp-refresh");
  await flush();
  const sent = [...bridge.named("rescan_folder"), ...bridge.named("rescan_all")];
  expect(sent.map((c) => c.name)).toEqual(command ? [command] : []);
  if (command === "rescan_folder") expect(sent[0].args.folderId).toBe(1);
  // The reload waits for the rescan's answer.
  if (command) expect(bridge.named("list_folders").length).toBe(reads);
  await act(async () => {
    if (answer === "ok") asked.resolve(null);
    else asked.reject("folder is offline");
    await settle(30);
  });
  expect(bridge.named("list_folders").length).toBeGreaterThan(reads);
  const texts = toastTexts().filter((t) => t.includes("Could not rescan"));
  if (toast) expect(texts).toEqual(["Could not rescan: folder is offline"]);
  else expect(texts).toEqual([]);
});


test.each([
  ["the counts", () => ({ read: 1234, written: 2, conflicts: 0, errors: 1, elapsedMs: 9, conflicted: [] }), "Sync XMP: read 1,234, written 2, conflicts 0, errors 1", true],
  [
    "the counts and the values kept as the library has them",
    () => ({ read: 0, written: 1, conflicts: 1, errors: 0, elapsedMs: 9, conflicted: [{ itemId: 4, name: "P0.NEF", field: "rating", kept: "5", other: "1" }] }),
    "Sync XMP: read 0, written 1, conflicts 1, errors 0. Kept as in the library: P0.NEF (rating)",
    true,
  ],
  ["the failure", () => Promise.reject("disk is read-only"), "Could not sync XMP: disk is read-only", false],
])("Sync XMP of a source folder says it started, then %s", async (_what, answer, said, reloads) => {
  const asked = deferred<null>();
  bridge.on("sync_xmp_folder", async () => {
    await asked.promise;
    return answer();
  });
  await mount();
  await act(async () => {
    container
      .querySelector('[data-source="1"]')!
      .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle(30);
  });
  const entry = [...container.querySelectorAll<HTMLElement>(".ctx-row")].find((r) => r.textContent === "Sync XMP")!;
  await act(async () => {
    entry.click();
    await settle(30);
  });
  expect(bridge.named("sync_xmp_folder").map((c) => c.args.folderId)).toEqual([1]);
  expect(toastTexts()).toEqual(["Syncing XMP…"]);
  const reads = bridge.named("list_folders").length;
  await act(async () => {
    asked.resolve(null);
    await settle(30);
  });
  expect(toastTexts()).toEqual(["Syncing XMP…", said]);
  expect(bridge.named("list_folders").length > reads).toBe(reloads);
});

// Each row: how many items are selected first (from the first one on), the key, and what the window
// sends or shows; a key without its targets is let through (the page's own default stays).
const itemKeyCases: [string, number, [string, string, KeyboardEventInit], "picker" | "copy_files" | "folders" | "nothing" | null][] = [
  ["F with a selection opens the folder picker for it", 2, ["KeyF", "f", {}], "picker"],
  ["F without a selection is let through", 0, ["KeyF", "f", {}], null],
  ["Ctrl+C with a selection copies the files", 2, ["KeyC", "c", { ctrlKey: true }], "copy_files"],
  // The page's own copy would empty the clipboard: the key is taken and nothing is copied.
  ["Ctrl+C without a selection copies nothing and keeps the key", 0, ["KeyC", "c", { ctrlKey: true }], "nothing"],
  ["Ctrl+Alt+Shift+C copies the folders of the selection", 2, ["KeyC", "C", { ctrlKey: true, altKey: true, shiftKey: true }], "folders"],
];

test.each(itemKeyCases)("%s", async (_what, selected, [code, keyName, mods], effect) => {
  bridge.on("copy_files", (a) => (a.ids as number[]).length).on("copy_to_clipboard", () => null);
  await mount();
  if (selected > 0) await key("ArrowRight", "ArrowRight");
  for (let i = 1; i < selected; i++) await key("ArrowRight", "ArrowRight", { shiftKey: true });
  let event!: KeyboardEvent;
  await act(async () => {
    event = new KeyboardEvent("keydown", { code, key: keyName, bubbles: true, cancelable: true, ...mods });
    window.dispatchEvent(event);
    await settle(30);
  });
  expect(event.defaultPrevented).toBe(effect !== null);
  const picker = await shown(".picker-dialog", effect === "picker" ? 5000 : 200);
  expect(picker?.getAttribute("aria-label") ?? null).toBe(effect === "picker" ? "Add 2 item(s) to Folders" : null);
  expect(bridge.named("copy_files").map((c) => c.args.ids)).toEqual(effect === "copy_files" ? [[1, 2]] : []);
  expect(toastTexts().includes("Copied 2 file(s) — paste them in the file manager or another app")).toBe(effect === "copy_files");
  expect(bridge.named("copy_to_clipboard").map((c) => c.args.text)).toEqual(effect === "folders" ? ["/photos/1\n/photos/2"] : []);
});

test("Ctrl+C without a selection leaves text selected on the page to the page's copy", async () => {
  bridge.on("copy_files", (a) => (a.ids as number[]).length);
  await mount();
  const text = [...container.querySelectorAll("span")].find((e) => e.textContent?.trim());
  if (!text) throw new Error("no text on the page");
  window.getSelection()?.selectAllChildren(text);
  let event!: KeyboardEvent;
  await act(async () => {
    event = new KeyboardEvent("keydown", { code: "KeyC", key: "c", ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    await settle(30);
  });
  expect(window.getSelection()?.toString()).not.toBe("");
  expect(event.defaultPrevented).toBe(false);
  expect(bridge.named("copy_files")).toEqual([]);
  window.getSelection()?.removeAllRanges();
});

test("the toolbar and the sidebar's head move the window; their controls, menus and the notification centre do not", async () => {
  await mount();
  const drags: string[] = [];
  let pressed = "";
  const stop = installDragRegions(() => {
    drags.push(pressed);
    return Promise.resolve();
  });
  const press = (what: string, el: Element | null) => {
    expect(el, what).not.toBeNull();
    pressed = what;
    el!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
  };
  const click = async (el: Element | null) => {
    await act(async () => {
      (el as HTMLElement).click();
      await settle(10);
    });
  };
  try {
    press("title", container.querySelector(".toolbar .tb-title"));
    press("toolbar", container.querySelector(".toolbar"));
    press("sidebar head", container.querySelector(".sb-header"));
    press("search", container.querySelector(".tb-search-input"));
    press("back", container.querySelector(".toolbar .tb-nav button"));
    press("layout", container.querySelector(".toolbar .tb-layout"));
    press("add", container.querySelector('.sb-header button[aria-label="Add"]'));
    await click(container.querySelector(".sb-header .app-menu-button"));
    press("app menu", container.querySelector(".sb-header .ctx-menu"));
    await click(container.querySelector(".sb-header .main-bell"));
    press("notification centre", container.querySelector(".sb-header .nc .nc-list"));
    // Another button than the right one keeps the window where it is.
    pressed = "right button";
    container.querySelector(".tb-title")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2 }));
  } finally {
    stop();
  }
  expect(drags).toEqual(["title", "toolbar", "sidebar head"]);
});

test.each([
  ["a folder's menu, its search left", "[data-vfolder]", true],
  ["a source folder's menu, which has no search", '[data-source="1"]', false],
])("while %s is open, the window's keys under it run nothing", async (_what, target, searchable) => {
  bridge
    .on("trash_items", () => 1)
    .on("list_vfolders", () => [{ id: 7, parentId: null, name: "Picks", sortOrder: 0, itemCount: 0, icon: null, color: null, autoTags: [], showSubfolderContent: true }]);
  await mount();
  // Two items selected, as a click on them leaves them: each of the keys would act on them.
  await key("KeyA", "a", { ctrlKey: true });
  await act(async () => {
    container.querySelector(target)!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle(30);
  });
  expect(container.querySelector(".ctx-menu")).not.toBeNull();
  expect(!!container.querySelector(".ctx-search")).toBe(searchable);
  // Wherever the focus went (a press on the menu's padding leaves it on the page), the menu holds the keys.
  (document.activeElement as HTMLElement | null)?.blur();
  await key("KeyP", "p");
  await key("KeyF", "f");
  await key("Delete", "Delete");
  await key("ArrowRight", "ArrowRight", {});
  expect({
    plugins: !!container.querySelector(".plg-pop"),
    picker: !!container.querySelector(".picker-dialog"),
    trash: bridge.named("trash_items").length,
    menu: !!container.querySelector(".ctx-menu"),
  }).toEqual({ plugins: false, picker: false, trash: 0, menu: true });
});

test("P opens the plugins and P closes them again; while they are open the window's other keys wait", async () => {
  await mount();
  await key("KeyP", "p");
  expect(container.querySelector(".plg-pop")).not.toBeNull();
  bridge.calls = [];
  await key("Digit3", "3");
  expect(bridge.named("set_rating_many")).toEqual([]);
  await key("KeyP", "p");
  expect(container.querySelector(".plg-pop")).toBeNull();
});
