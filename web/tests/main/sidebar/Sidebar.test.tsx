import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { FolderRow, QuickAccessEntry, SmartFolderRow } from "../../../src/api/generated/commands";
import type { SidebarProps } from "../../../src/views/main/sidebar/sidebarProps";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { closeRoot, openRoot, root } from "../render";
import { vrow } from "./vfolders";

let bridge: FakeBridge;
let Sidebar: (p: SidebarProps) => React.ReactNode;


const source = (id: number, name: string, online = true): FolderRow => ({
  id,
  path: `/photos/${name}`,
  name,
  itemCount: 1234,
  kind: "local",
  online,
  volumeKind: "local",
  volumeName: null,
});

const smart = (id: number, name: string, isGroup = false, parentId: number | null = null): SmartFolderRow => ({
  id,
  parentId,
  name,
  isGroup,
  rules: null,
  sortOrder: 0,
  itemCount: 3,
});

function makeProps(over: Partial<SidebarProps> = {}): SidebarProps {
  return {
    width: 240,
    onWidthChange: vi.fn(),
    location: { kind: "all" },
    navigate: vi.fn(),
    counts: { all: 25000, uncategorized: 5, untagged: 6, recentlyUsed: 7, trash: 8, tags: 9 },
    showCounts: true,
    folders: [source(1, "Camera"), source(2, "Phone", false)],
    vfolders: [vrow(1, "Trips", null, 0), vrow(2, "Đà Lạt", 1, 0), vrow(3, "Beach", 1, 1), vrow(4, "Work", null, 1)],
    smartFolders: [smart(1, "Group", true), smart(2, "Five stars", false, 1), smart(3, "Videos")],
    quickAccess: [] as QuickAccessEntry[],
    hidden: ["untagged", "random"],
    onToggleHidden: vi.fn(),
    doubleClick: "rename",
    libraryName: "Studio",
    resetKey: 0,
    refreshKey: 0,
    libraryMenuSignal: 0,
    newFolderSignal: 0,
    onCreateVFolder: vi.fn(() => Promise.resolve(null)),
    onRenameVFolder: vi.fn(),
    onMoveVFolder: vi.fn(),
    onDeleteVFolder: vi.fn(),
    onSortVFolders: vi.fn(),
    onDuplicateVFolder: vi.fn(),
    onSetVFolderProps: vi.fn(),
    onDropItems: vi.fn(),
    onNewSmartFolder: vi.fn(),
    onNewSmartGroup: vi.fn(),
    onEditSmartRules: vi.fn(),
    onRenameSmartFolder: vi.fn(),
    onMoveSmartFolder: vi.fn(),
    onDeleteSmartFolder: vi.fn(),
    onDuplicateSmartFolder: vi.fn(),
    onSetQuickAccess: vi.fn(),
    onReorderQuickAccess: vi.fn(),
    onAddSource: vi.fn(),
    onRescanSource: vi.fn(),
    onSyncXmp: vi.fn(),
    onRevealPath: vi.fn(),
    onRemoveSource: vi.fn(),
    onDeleteLibrary: vi.fn(),
    onHideSidebar: vi.fn(),
    toast: vi.fn(),
    showError: vi.fn(),
    ...over,
  };
}

beforeEach(async () => {
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  bridge = new FakeBridge();
  bridge
    .on("list_libraries", () => [{ key: "k1", name: "Studio", path: "/libs/studio.sqlite", current: true }])
    .on("transparency_get", () => ({ supported: false, on: false }))
    .on("dir_tree", (a) => ({
      relPath: "",
      name: "root",
      itemCount: 0,
      children:
        a.folderId === 1
          ? [{ relPath: "2024", name: "2024", itemCount: 4, children: [{ relPath: "2024/sea", name: "sea", itemCount: 2, children: [] }] }]
          : [],
    }));
  bridge.install();
  vi.resetModules();
  Sidebar = (await import("../../../src/views/main/sidebar/Sidebar")).Sidebar;
  openRoot();
});

afterEach(() => {
  closeRoot();
  document.body.innerHTML = "";
  removeBridge();
  localStorage.clear();
  sessionStorage.clear();
});

async function render(props: SidebarProps) {
  await act(async () => {
    root.render(<Sidebar {...props} />);
    await settle();
  });
}

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const rowOf = (sel: string) => {
  const el = q<HTMLElement>(sel);
  if (!el) throw new Error(`no ${sel}`);
  return el;
};

function typeInto(input: HTMLInputElement, text: string) {
  Reflect.set(HTMLInputElement.prototype, "value", text, input);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function key(el: Element, init: KeyboardEventInit) {
  el.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
}

function contextMenu(el: Element) {
  el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
}

function menuItem(label: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>(".ctx-row")].find(
    (e) => e.querySelector(".ctx-label")?.textContent === label,
  );
  if (!found) throw new Error(`no menu item ${label}`);
  return found;
}

const COLORS = ["red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"];
const swatch = (name: string) => document.querySelectorAll<HTMLElement>(".ctx-swatch")[COLORS.indexOf(name)];

function drop(el: Element, types: Record<string, string>, type = "drop") {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(ev, "dataTransfer", {
    value: { types: Object.keys(types), getData: (t: string) => types[t] ?? "", setData: () => {} },
  });
  Object.defineProperty(ev, "clientY", { value: 0 });
  el.dispatchEvent(ev);
}

describe("system entries", () => {
  test("hidden entries are left out, all and all tags always show, counts have grouping commas", async () => {
    await render(makeProps({ hidden: ["untagged", "random", "trash", "all", "allTags"] }));
    const shown = [...document.querySelectorAll("[data-system]")].map((e) => e.getAttribute("data-system"));
    expect(shown).toEqual(["all", "uncategorized", "recent", "proofing", "allTags"]);
    expect(rowOf('[data-system="all"]').textContent).toContain("25,000");
  });

  test("counts disappear when the setting is off", async () => {
    await render(makeProps({ showCounts: false }));
    expect(document.querySelectorAll(".sb-count")).toHaveLength(0);
  });

  test("a click navigates; the current entry is active", async () => {
    const props = makeProps({ location: { kind: "system", key: "trash" } });
    await render(props);
    expect(rowOf('[data-system="trash"]').classList.contains("active")).toBe(true);
    act(() => rowOf('[data-system="recent"]').click());
    expect(props.navigate).toHaveBeenCalledWith({ kind: "system", key: "recent" });
    act(() => rowOf('[data-system="all"]').click());
    expect(props.navigate).toHaveBeenLastCalledWith({ kind: "all" });
  });

  test("the checklist toggles an entry; all cannot be hidden and the trash has no checklist", async () => {
    const props = makeProps();
    await render(props);
    act(() => contextMenu(rowOf('[data-system="trash"]')));
    expect(q(".ctx-menu")).toBeNull();
    act(() => contextMenu(rowOf('[data-system="all"]')));
    const labels = [...document.querySelectorAll(".ctx-label")].map((e) => e.textContent);
    expect(labels).not.toContain("Trash");
    expect(menuItem("All").classList.contains("disabled")).toBe(true);
    act(() => menuItem("Untagged").click());
    expect(props.onToggleHidden).toHaveBeenCalledWith("untagged");
  });
});

describe("virtual folders", () => {
  test("tree order, expansion kept in storage", async () => {
    await render(makeProps());
    const top = () => [...document.querySelectorAll("[data-vfolder]")].map((e) => e.textContent);
    expect(top()).toEqual(["Trips10", "Work40"]);
    act(() => rowOf('[data-vfolder="1"] .sb-caret').click());
    expect(top()).toEqual(["Trips10", "Đà Lạt20", "Beach30", "Work40"]);
    expect((JSON.parse(localStorage.getItem("marlun-quarn.sidebar.v1")!) as { vOpen: number[] }).vOpen).toEqual([1]);
  });

  test("the filter opens the trees and shows matches with their ancestors; Escape clears it", async () => {
    await render(makeProps());
    const field = rowOf(".sb-filter") as HTMLInputElement;
    act(() => typeInto(field, "da"));
    const names = [...document.querySelectorAll("[data-vfolder] .sb-name")].map((e) => e.textContent);
    expect(names).toEqual(["Trips", "Đà Lạt"]);
    act(() => key(field, { key: "Escape" }));
    expect(field.value).toBe("");
    expect([...document.querySelectorAll("[data-vfolder] .sb-name")].map((e) => e.textContent)).toEqual(["Trips", "Work"]);
  });

  test.each([
    ["Enter commits the trimmed name", "  Holidays ", { key: "Enter" }, ["Holidays"]],
    ["Escape cancels", "Holidays", { key: "Escape" }, null],
    ["an unchanged name is not sent", "Work", { key: "Enter" }, null],
    ["a blank name is not sent", "   ", { key: "Enter" }, null],
  ] as const)("rename in place: %s", async (_what, text, k, sent) => {
    const props = makeProps();
    await render(props);
    act(() => {
    rowOf('[data-vfolder="4"]').dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
    const input = rowOf(".sb-rename") as HTMLInputElement;
    expect(input.value).toBe("Work");
    act(() => typeInto(input, text));
    act(() => key(input, k));
    if (sent) expect(props.onRenameVFolder).toHaveBeenCalledWith(4, ...sent);
    else expect(props.onRenameVFolder).not.toHaveBeenCalled();
    expect(q(".sb-rename")).toBeNull();
    expect(document.activeElement).toBe(rowOf('[data-vfolder="4"]'));
  });

  test("leaving the rename field commits once", async () => {
    const props = makeProps();
    await render(props);
    act(() => {
    rowOf('[data-vfolder="4"]').dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
    const input = rowOf(".sb-rename") as HTMLInputElement;
    act(() => typeInto(input, "Office"));
    act(() => {
      input.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
      key(input, { key: "Enter" });
    });
    expect(props.onRenameVFolder).toHaveBeenCalledTimes(1);
    expect(props.onRenameVFolder).toHaveBeenCalledWith(4, "Office");
  });

  test("with the expand setting a double-click on a parent expands it instead of renaming", async () => {
    await render(makeProps({ doubleClick: "expand" }));
    act(() => {
    rowOf('[data-vfolder="1"]').dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
    expect(q(".sb-rename")).toBeNull();
    expect(q('[data-vfolder="2"]')).not.toBeNull();
  });

  test("items dropped from the grid are added to the folder with their ids", async () => {
    const props = makeProps();
    await render(props);
    const row = rowOf('[data-vfolder="4"]');
    act(() => drop(row, { "application/x-marlun-items": "[7,8,9]" }, "dragover"));
    expect(row.classList.contains("drop-into")).toBe(true);
    act(() => drop(row, { "application/x-marlun-items": "[7,8,9]" }));
    expect(props.onDropItems).toHaveBeenCalledWith(4, [7, 8, 9]);
  });

  test("garbage in the item drag adds nothing", async () => {
    const props = makeProps();
    await render(props);
    act(() => drop(rowOf('[data-vfolder="4"]'), { "application/x-marlun-items": "{oops" }));
    act(() => drop(rowOf('[data-vfolder="4"]'), { "application/x-marlun-items": "[]" }));
    expect(props.onDropItems).not.toHaveBeenCalled();
  });

  test("a folder dropped onto its own child shows no marker and does not move", async () => {
    const props = makeProps();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [1], sOpen: [], smOpen: [] }));
    await render(props);
    const parent = rowOf('[data-vfolder="1"]');
    const child = rowOf('[data-vfolder="3"]');
    act(() => drop(parent, { "application/x-marlun-vfolder": "1" }, "dragstart"));
    act(() => drop(child, { "application/x-marlun-vfolder": "1" }, "dragover"));
    expect(child.className).not.toMatch(/drop-/);
    act(() => drop(child, { "application/x-marlun-vfolder": "1" }));
    expect(props.onMoveVFolder).not.toHaveBeenCalled();
    // Onto another top-level folder it goes to the end of its children.
    act(() => drop(rowOf('[data-vfolder="3"]'), { "application/x-marlun-vfolder": "3" }, "dragstart"));
    act(() => drop(rowOf('[data-vfolder="4"]'), { "application/x-marlun-vfolder": "3" }, "dragover"));
    act(() => drop(rowOf('[data-vfolder="4"]'), { "application/x-marlun-vfolder": "3" }));
    expect(props.onMoveVFolder).toHaveBeenCalledWith(3, 4, 0);
  });

  test("a new folder from a menu is renamed in place at once, inside its expanded parent", async () => {
    const created = vrow(9, "Untitled", 4);
    let props = makeProps({ onCreateVFolder: vi.fn(() => Promise.resolve(created.id)) });
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    await act(async () => {
      menuItem("New Subfolder").click();
      await settle();
    });
    expect(props.onCreateVFolder).toHaveBeenCalledWith(4);
    props = { ...props, vfolders: [...props.vfolders, created] };
    await render(props);
    expect((rowOf('[data-vfolder="9"] .sb-rename') as HTMLInputElement).value).toBe("Untitled");
  });

  test("the new-folder signal creates a top-level folder", async () => {
    const props = makeProps();
    await render(props);
    expect(props.onCreateVFolder).not.toHaveBeenCalled();
    await render({ ...props, newFolderSignal: 1 });
    expect(props.onCreateVFolder).toHaveBeenCalledWith(null);
  });

  test("keys on a focused row: plain Delete asks first, Alt+N makes a subfolder, moves stop at the ends", async () => {
    const props = makeProps();
    await render(props);
    const work = rowOf('[data-vfolder="4"]');
    act(() => key(work, { key: "Delete", code: "Delete" }));
    expect(props.onDeleteVFolder).not.toHaveBeenCalled();
    expect(rowOf(".sb-confirm").textContent).toContain("Delete folder “Work” and its subfolders? Items stay in the library.");
    act(() => rowOf(".sb-confirm .primary").click());
    expect(props.onDeleteVFolder).toHaveBeenCalledWith(4);

    await act(async () => {
      key(work, { key: "n", code: "KeyN", altKey: true });
      await settle();
    });
    expect(props.onCreateVFolder).toHaveBeenCalledWith(4);

    act(() => key(work, { key: "]", code: "BracketRight", ctrlKey: true }));
    expect(props.onMoveVFolder).toHaveBeenCalledWith(4, null, 0);
    act(() => key(work, { key: "[", code: "BracketLeft", ctrlKey: true }));
    expect(props.onMoveVFolder).toHaveBeenCalledTimes(1);
  });

  test("the shortcut model handed in decides the commands", async () => {
    const props = makeProps({ matchKey: (e) => (e.code === "KeyE" ? "folder.rename" : null) });
    await render(props);
    act(() => key(rowOf('[data-vfolder="4"]'), { key: "F2", code: "F2" }));
    expect(q(".sb-rename")).toBeNull();
    act(() => key(rowOf('[data-vfolder="4"]'), { key: "e", code: "KeyE" }));
    expect(q(".sb-rename")).not.toBeNull();
  });

  test("Sort By sorts only the level of a nested folder, Title(All) the whole tree", async () => {
    const props = makeProps();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [1], sOpen: [], smOpen: [] }));
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="3"]')));
    act(() => {
    menuItem("Sort By").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  });
    act(() => menuItem("Title(Current Level) (Z→A)").click());
    expect(props.onSortVFolders).toHaveBeenLastCalledWith(1, false, false);
    act(() => contextMenu(rowOf('[data-vfolder="3"]')));
    act(() => {
      menuItem("Sort By").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    act(() => menuItem("Title(All) (A→Z)").click());
    expect(props.onSortVFolders).toHaveBeenLastCalledWith(null, true, true);
  });

  test("entries without a back end are not offered", async () => {
    await render(makeProps());
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    const labels = [...document.querySelectorAll(".ctx-label")].map((e) => e.textContent ?? "");
    for (const gone of ["Export", "Upload to Google Drive…", "Add to Other Library ..."]) {
      expect(labels.some((l) => l.startsWith(gone))).toBe(false);
    }
    expect(labels).toContain("Duplicate");
  });

  test("picking the current colour clears it", async () => {
    const props = makeProps({ vfolders: [vrow(4, "Work", null, 0, { color: "red" })] });
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    act(() => swatch("red").click());
    expect(props.onSetVFolderProps).toHaveBeenLastCalledWith(4, { color: null });
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    act(() => swatch("blue").click());
    expect(props.onSetVFolderProps).toHaveBeenLastCalledWith(4, { color: "blue" });
  });
});

describe("folder locks", () => {
  // Folder 1 "Trips" (with children) is locked; 4 "Work" is unlocked for now.
  const withLocks = () =>
    bridge.on("vfolder_locks", () => [
      { vfolderId: 1, hint: "first trip", unlocked: false },
      { vfolderId: 4, hint: "", unlocked: true },
    ]);

  test("a locked folder shows a lock, no count and no children, and a click asks for its password", async () => {
    withLocks();
    const props = makeProps({ vfolders: [vrow(1, "Trips", null, 0), vrow(2, "Đà Lạt", 1, 0), vrow(4, "Work", null, 1)] });
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [1] }));
    await render(props);
    const trips = rowOf('[data-vfolder="1"]');
    expect(trips.querySelector(".sb-count")).toBeNull();
    expect(q('[data-vfolder="2"]')).toBeNull();
    act(() => trips.click());
    expect(props.navigate).not.toHaveBeenCalled();
    expect(document.body.textContent).toContain("Hint: first trip");

    bridge.on("vfolder_unlock", (a) => (a.password === "sesame" ? null : Promise.reject("wrong")));
    const field = q<HTMLInputElement>(".pw-dialog input[type=password]")!;
    act(() => typeInto(field, "nope"));
    await act(async () => {
      field.form!.requestSubmit();
      await settle();
    });
    expect(document.body.textContent).toContain("Wrong password.");
    act(() => typeInto(field, "sesame"));
    await act(async () => {
      field.form!.requestSubmit();
      await settle();
    });
    expect(bridge.named("vfolder_unlock").map((c) => c.args)).toEqual([
      { id: 1, password: "nope" },
      { id: 1, password: "sesame" },
    ]);
    expect(props.navigate).toHaveBeenCalledWith({ kind: "vfolder", id: 1 });
  });

  test("duplicating is refused while the folder or one above it is locked", async () => {
    withLocks();
    await render(makeProps());
    act(() => contextMenu(rowOf('[data-vfolder="1"]')));
    expect(menuItem("This folder is locked. Unlock it with its password first.").getAttribute("aria-disabled")).toBe("true");
    act(() => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    expect(menuItem("Duplicate").getAttribute("aria-disabled")).toBeNull();
  });

  test("Add to Other Library is refused while the folder or one above it is locked", async () => {
    withLocks();
    const onAdd = vi.fn();
    const others = [{ key: "k2", name: "Wedding", path: "/libs/wedding.sqlite", current: false }];
    await render(makeProps({ otherLibraries: others, onAddToOtherLibrary: onAdd }));
    const offer = (id: number) => {
      act(() => {
        document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      });
      act(() => contextMenu(rowOf(`[data-vfolder="${id}"]`)));
      return menuItem("Add to Other Library ...");
    };
    expect(offer(1).getAttribute("aria-disabled")).toBe("true");
    expect(offer(1).title).toBe("This folder is locked. Unlock it with its password first.");
    act(() => {
      offer(1).dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    expect(() => menuItem("Wedding")).toThrow();
    expect(offer(4).getAttribute("aria-disabled")).toBeNull();
  });

  test("creating a password sends it with no old one and toasts", async () => {
    bridge.on("vfolder_locks", () => []).on("vfolder_lock_set", () => null);
    const props = makeProps();
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    act(() => {
      menuItem("Password").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    act(() => menuItem("Create").click());
    const fields = [...document.querySelectorAll<HTMLInputElement>(".pw-dialog input")];
    expect(fields).toHaveLength(3);
    act(() => {
      typeInto(fields[0], "pw");
      typeInto(fields[1], "pw");
    });
    await act(async () => {
      fields[0].form!.requestSubmit();
      await settle();
    });
    expect(bridge.named("vfolder_lock_set")[0].args).toEqual({ id: 4, password: "pw", hint: "", old: null });
    expect(props.toast).toHaveBeenCalledWith("Password set. “Work” is locked.");
  });
});

describe("smart folders and sources", () => {
  test("the header counts smart folders that are not groups; a click on a group expands it", async () => {
    const props = makeProps();
    await render(props);
    expect(document.body.textContent).toContain("Smart Folders(2)");
    expect(q('[data-smart="2"]')).toBeNull();
    act(() => rowOf('[data-smart="1"]').click());
    expect(q('[data-smart="2"]')).not.toBeNull();
    expect(props.navigate).not.toHaveBeenCalled();
    act(() => rowOf('[data-smart="3"]').click());
    expect(props.navigate).toHaveBeenCalledWith({ kind: "smart", id: 3 });
  });

  test("Ctrl+Shift+R edits the rules of a smart folder", async () => {
    const props = makeProps();
    await render(props);
    act(() => key(rowOf('[data-smart="3"]'), { key: "R", code: "KeyR", ctrlKey: true, shiftKey: true }));
    expect(props.onEditSmartRules).toHaveBeenCalledWith(3);
  });

  test("without the rules editor a smart folder offers neither new smart folders nor rule edits", async () => {
    const props = makeProps({ onNewSmartFolder: undefined, onEditSmartRules: undefined });
    await render(props);
    act(() => contextMenu(rowOf('[data-smart="3"]')));
    const labels = [...document.querySelectorAll(".ctx-label")].map((e) => e.textContent);
    expect(labels).toContain("Rename");
    expect(labels).not.toContain("New Smart Folder");
    expect(labels).not.toContain("Edit Rules");
  });

  test("expanding a source reads its directory tree; sub directories navigate with their path", async () => {
    const props = makeProps();
    await render(props);
    expect(bridge.named("dir_tree")).toHaveLength(0);
    await act(async () => {
      rowOf('[data-source="1"] .sb-caret').click();
      await settle();
    });
    expect(bridge.named("dir_tree").map((c) => c.args.folderId)).toEqual([1]);
    act(() => rowOf('[data-dir="1:2024"]').click());
    expect(props.navigate).toHaveBeenCalledWith({ kind: "folder", id: 1, subPath: "2024" });
  });

  test("expanded trees reload with the refresh key; the filter reads the others once and finds sub directories", async () => {
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [], sOpen: [1], smOpen: [] }));
    const props = makeProps();
    await render(props);
    expect(bridge.named("dir_tree").map((c) => c.args.folderId)).toEqual([1]);
    await render({ ...props, refreshKey: 1 });
    expect(bridge.named("dir_tree").map((c) => c.args.folderId)).toEqual([1, 1]);
    await act(async () => {
      typeInto(rowOf(".sb-filter") as HTMLInputElement, "SEA");
      await settle();
    });
    expect(bridge.named("dir_tree").map((c) => c.args.folderId)).toEqual([1, 1, 2]);
    expect([...document.querySelectorAll("[data-dir]")].map((e) => e.getAttribute("data-dir"))).toEqual(["1:2024", "1:2024/sea"]);
    expect(q('[data-source="2"]')).toBeNull();
    await act(async () => {
      typeInto(rowOf(".sb-filter") as HTMLInputElement, "SEAS");
      await settle();
    });
    expect(bridge.named("dir_tree")).toHaveLength(3);
  });

  test("an offline source is dimmed, says so, and offers only removal", async () => {
    const props = makeProps();
    await render(props);
    const row = rowOf('[data-source="2"]');
    expect(row.classList.contains("offline")).toBe(true);
    expect(row.title).toBe("/photos/Phone (offline)");
    act(() => contextMenu(row));
    expect(menuItem("Rescan").classList.contains("disabled")).toBe(true);
    expect(menuItem("Rescan").title).toBe("Folder is offline");
    act(() => menuItem("Remove from Library").click());
    expect(rowOf(".sb-confirm").textContent).toContain("Remove “Phone” from the library? Files on disk are not touched.");
    act(() => rowOf(".sb-confirm .primary").click());
    expect(props.onRemoveSource).toHaveBeenCalledWith(2);
  });

  test("a bookmarks source is named Bookmarks", async () => {
    await render(makeProps({ folders: [{ ...source(5, "links"), kind: "bookmarks" }] }));
    expect(rowOf('[data-source="5"] .sb-name').textContent).toBe("Bookmarks");
  });

  test("reveal of a sub directory hands the joined path", async () => {
    const props = makeProps();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [], sOpen: [1], smOpen: [] }));
    await render(props);
    act(() => contextMenu(rowOf('[data-dir="1:2024"]')));
    const labels = [...document.querySelectorAll(".ctx-label")].map((e) => e.textContent);
    expect(labels).not.toContain("Remove from Library");
    act(() => menuItem("Show in File Manager").click());
    expect(props.onRevealPath).toHaveBeenCalledWith("/photos/Camera/2024");
  });
  test("AI Cull… is offered on a source and its sub-folders when handed in, with the target", async () => {
    const onAiCull = vi.fn();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [], sOpen: [1], smOpen: [] }));
    await render(makeProps({ onAiCull }));
    act(() => contextMenu(rowOf('[data-source="1"]')));
    act(() => menuItem("AI Cull…").click());
    expect(onAiCull).toHaveBeenLastCalledWith({ folderId: 1, subDir: "", name: "Camera" });
    act(() => contextMenu(rowOf('[data-dir="1:2024"]')));
    act(() => menuItem("AI Cull…").click());
    expect(onAiCull).toHaveBeenLastCalledWith({ folderId: 1, subDir: "2024", name: "2024" });
    closeRoot();
    openRoot();
    await render(makeProps());
    act(() => contextMenu(rowOf('[data-source="1"]')));
    expect(() => menuItem("AI Cull…")).toThrow();
  });
});

describe("Sync XMP", () => {
  test("offered on a source's root only, disabled while it is offline, and syncs that folder", async () => {
    const props = makeProps();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [], sOpen: [1], smOpen: [] }));
    await render(props);
    act(() => contextMenu(rowOf('[data-source="1"]')));
    const labels = [...document.querySelectorAll(".ctx-label")].map((e) => e.textContent);
    // After Reveal, as the menu lists it.
    expect(labels.slice(0, 3)).toEqual(["Rescan", "Show in File Manager", "Sync XMP"]);
    act(() => menuItem("Sync XMP").click());
    expect(props.onSyncXmp).toHaveBeenCalledWith(1);
    act(() => contextMenu(rowOf('[data-dir="1:2024"]')));
    expect(() => menuItem("Sync XMP")).toThrow();
    act(() => contextMenu(rowOf('[data-source="2"]')));
    expect(menuItem("Sync XMP").classList.contains("disabled")).toBe(true);
    expect(menuItem("Sync XMP").title).toBe("Folder is offline");
  });

  test("AI Cull… is refused for an offline source", async () => {
    const onAiCull = vi.fn();
    await render(makeProps({ onAiCull }));
    act(() => contextMenu(rowOf('[data-source="2"]')));
    expect(menuItem("AI Cull…").classList.contains("disabled")).toBe(true);
    expect(menuItem("AI Cull…").title).toBe("Folder is offline");
    act(() => menuItem("AI Cull…").click());
    expect(onAiCull).not.toHaveBeenCalled();
  });
});

describe("Upload to Google Drive…", () => {
  test("a source, its sub-folder, a virtual and a smart folder hand their scope and name; an offline source refuses", async () => {
    const onDriveUpload = vi.fn();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [], sOpen: [1], smOpen: [1] }));
    await render(makeProps({ onDriveUpload }));
    const pick = (row: string) => {
      act(() => contextMenu(rowOf(row)));
      act(() => menuItem("Upload to Google Drive…").click());
      return onDriveUpload.mock.lastCall;
    };
    expect(pick('[data-source="1"]')).toEqual([{ type: "folder", folderId: 1, subPath: null }, "Camera"]);
    expect(pick('[data-dir="1:2024"]')).toEqual([{ type: "folder", folderId: 1, subPath: "2024" }, "2024"]);
    expect(pick('[data-vfolder="4"]')).toEqual([{ type: "vFolder", id: 4 }, "Work"]);
    expect(pick('[data-smart="3"]')).toEqual([{ type: "smartFolder", id: 3 }, "Videos"]);
    act(() => contextMenu(rowOf('[data-source="2"]')));
    expect(menuItem("Upload to Google Drive…").classList.contains("disabled")).toBe(true);
    expect(menuItem("Upload to Google Drive…").title).toBe("Folder is offline");
  });
});

describe("Send finished photos for review…", () => {
  test("opens disabled while the folder's album is asked, then follows the answer; an offline source is not asked", async () => {
    let answer: ((a: { albumId: number; albumTitle: string } | null) => void) | null = null;
    const onFinalAlbum = vi.fn<(path: string) => Promise<{ albumId: number; albumTitle: string } | null>>(() => new Promise((r) => (answer = r)));
    const onSendFinals = vi.fn();
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [], sOpen: [1], smOpen: [1] }));
    await render(makeProps({ onFinalAlbum, onSendFinals, onProofLink: vi.fn() }));
    act(() => contextMenu(rowOf('[data-dir="1:2024"]')));
    expect(onFinalAlbum).toHaveBeenLastCalledWith("/photos/Camera/2024");
    expect(menuItem("Send finished photos for review…").title).toBe("Looking for the album of this folder…");
    await act(async () => {
      answer?.({ albumId: 7, albumTitle: "Wedding" });
      await Promise.resolve();
    });
    act(() => menuItem("Send finished photos for review…").click());
    expect(onSendFinals).toHaveBeenCalledWith(7, "Wedding");

    act(() => contextMenu(rowOf('[data-source="1"]')));
    await act(async () => {
      answer?.(null);
      await Promise.resolve();
    });
    expect(menuItem("Send finished photos for review…").title).toBe("This folder does not belong to an album sent to a client");
    const asked = onFinalAlbum.mock.calls.length;
    act(() => contextMenu(rowOf('[data-source="2"]')));
    expect(menuItem("Send finished photos for review…").title).toBe("Folder is offline");
    expect(onFinalAlbum.mock.calls.length).toBe(asked);
  });
});

describe("quick access", () => {
  const qa: QuickAccessEntry[] = [
    { kind: "vfolder", id: 4, name: "Work", icon: "Star", color: "red" },
    { kind: "smart", id: 3, name: "Videos", icon: null, color: null },
  ];

  test("entries navigate, show their folder's count and reorder by dragging", async () => {
    const props = makeProps({ quickAccess: qa });
    await render(props);
    expect(document.body.textContent).toContain("Quick Access(2)");
    expect(rowOf('[data-quick="vfolder:4"]').textContent).toBe("Work40");
    act(() => rowOf('[data-quick="smart:3"]').click());
    expect(props.navigate).toHaveBeenCalledWith({ kind: "smart", id: 3 });
    act(() => drop(rowOf('[data-quick="vfolder:4"]'), { "application/x-marlun-quick": "0" }, "dragstart"));
    act(() => drop(rowOf('[data-quick="smart:3"]'), {}, "dragover"));
    act(() => drop(rowOf('[data-quick="smart:3"]'), {}));
    // A zero-height row in this page puts the pointer in the lower half: after the target.
    expect(props.onReorderQuickAccess).toHaveBeenCalledWith([qa[1], qa[0]]);
  });

  // Trips (1) holds Đà Lạt (2); a closed lock on Trips hides both.
  test.each<[string, { vfolderId: number; hint: string; unlocked: boolean }[], number, number | null]>([
    ["a locked folder asks for its own password", [{ vfolderId: 4, hint: "", unlocked: false }], 4, 4],
    ["a folder below a locked one asks for that one's password", [{ vfolderId: 1, hint: "", unlocked: false }], 2, 1],
    ["an unlocked folder opens at once", [{ vfolderId: 4, hint: "", unlocked: true }], 4, null],
  ])("%s", async (_what, locks, id, asked) => {
    bridge.on("vfolder_locks", () => locks).on("vfolder_unlock", () => null);
    const entry: QuickAccessEntry = { kind: "vfolder", id, name: `folder ${id}`, icon: null, color: null };
    const props = makeProps({ quickAccess: [entry] });
    await render(props);
    act(() => rowOf(`[data-quick="vfolder:${id}"]`).click());
    if (asked === null) {
      expect(props.navigate).toHaveBeenCalledWith({ kind: "vfolder", id });
      expect(q(".pw-dialog")).toBeNull();
      return;
    }
    expect(props.navigate).not.toHaveBeenCalled();
    const field = q<HTMLInputElement>(".pw-dialog input[type=password]")!;
    act(() => typeInto(field, "sesame"));
    await act(async () => {
      field.form!.requestSubmit();
      await settle();
    });
    expect(bridge.named("vfolder_unlock").map((c) => c.args)).toEqual([{ id: asked, password: "sesame" }]);
    expect(props.navigate).toHaveBeenCalledWith({ kind: "vfolder", id });
  });

  test("hidden when empty or when switched off", async () => {
    await render(makeProps({ quickAccess: [] }));
    expect(document.body.textContent).not.toContain("Quick Access");
    await render(makeProps({ quickAccess: qa, hidden: ["quickAccess"] }));
    expect(document.body.textContent).not.toContain("Quick Access");
  });
});

describe("library switch and start", () => {
  test("a new reset key clears the filter", async () => {
    const props = makeProps();
    await render(props);
    act(() => typeInto(rowOf(".sb-filter") as HTMLInputElement, "x"));
    await render({ ...props, resetKey: 1 });
    expect((rowOf(".sb-filter") as HTMLInputElement).value).toBe("");
  });

  test("the notice left by an emptied cache is shown once", async () => {
    sessionStorage.setItem("quarn.cacheEmptied", "Cache emptied: 1.00 MB freed (3 files).");
    const props = makeProps();
    await render(props);
    expect(props.toast).toHaveBeenCalledWith("Cache emptied: 1.00 MB freed (3 files).");
    expect(sessionStorage.getItem("quarn.cacheEmptied")).toBeNull();
  });

  test("the library button toggles the menu; a press elsewhere closes it", async () => {
    await render(makeProps());
    const button = rowOf(".sb-library");
    const press = (el: Element) =>
      act(() => {
        el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
        el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
      });
    press(button);
    expect(q(".sb-libmenu")).not.toBeNull();
    press(button);
    expect(q(".sb-libmenu")).toBeNull();
    press(button);
    press(rowOf('[data-system="all"]'));
    expect(q(".sb-libmenu")).toBeNull();
  });

  test("the library-menu signal opens the menu", async () => {
    const props = makeProps();
    await render(props);
    expect(q(".sb-libmenu")).toBeNull();
    await render({ ...props, libraryMenuSignal: 1 });
    expect(q(".sb-libmenu")).not.toBeNull();
  });
});

describe("rows of the virtual-folder and smart-folder trees", () => {
  // Both trees draw their rows alike: a row that loses a part in one tree
  // alone fails here.
  test.each([
    ["a virtual folder", "vfolder", { kind: "vfolder", id: 2 }, "Đà Lạt", "20", "sb-folder"],
    ["a smart folder", "smart", { kind: "smart", id: 2 }, "Five stars", "3", "sb-smart"],
  ] as const)("%s inside its parent: active, indented, counted, and not draggable while renamed", async (_what, attr, location, name, count, cls) => {
    await render(makeProps({ location }));
    act(() => rowOf(`[data-${attr}="1"] .sb-caret`).click());
    const row = rowOf(`[data-${attr}="2"]`);
    expect([...row.classList]).toEqual(["sb-row", cls, "active"]);
    expect(row.style.paddingLeft).toBe("20px");
    expect(row.getAttribute("draggable")).toBe("true");
    expect(row.querySelector(".sb-name")?.textContent).toBe(name);
    expect(row.textContent).toBe(name + count);
    // The parent is drawn the same way, without the active mark, its child inside its node.
    const parent = rowOf(`[data-${attr}="1"]`);
    expect([...parent.classList]).toEqual(["sb-row", cls]);
    expect(parent.style.paddingLeft).toBe("6px");
    expect(parent.parentElement?.contains(row)).toBe(true);
    act(() => {
      row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    const renamed = rowOf(`[data-${attr}="2"]`);
    expect(renamed.querySelector(".sb-rename")).not.toBeNull();
    expect(renamed.querySelector(".sb-name")).toBeNull();
    expect(renamed.getAttribute("draggable")).toBe("false");
  });
});

describe("smart folder edits and the frame", () => {
  test("double-click renames a smart folder in place", async () => {
    const props = makeProps();
    await render(props);
    act(() => {
      rowOf('[data-smart="3"]').dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    const input = rowOf(".sb-rename") as HTMLInputElement;
    act(() => typeInto(input, "Clips"));
    act(() => key(input, { key: "Enter" }));
    expect(props.onRenameSmartFolder).toHaveBeenCalledWith(3, "Clips");
  });

  test("a smart folder dropped into a group goes to its end; a group never goes into a group", async () => {
    const props = makeProps({ smartFolders: [smart(1, "Group", true), smart(2, "In", false, 1), smart(3, "Videos"), smart(4, "G2", true)] });
    await render(props);
    act(() => drop(rowOf('[data-smart="3"]'), { "application/x-marlun-smart": "3" }, "dragstart"));
    // A zero-height row puts the pointer in the middle: into the group, after its child.
    act(() => drop(rowOf('[data-smart="1"]'), {}, "dragover"));
    act(() => drop(rowOf('[data-smart="1"]'), {}));
    expect(props.onMoveSmartFolder).toHaveBeenLastCalledWith(3, 1, 1);
    // A group over a group lands beside it.
    act(() => drop(rowOf('[data-smart="4"]'), { "application/x-marlun-smart": "4" }, "dragstart"));
    act(() => drop(rowOf('[data-smart="1"]'), {}, "dragover"));
    act(() => drop(rowOf('[data-smart="1"]'), {}));
    expect(props.onMoveSmartFolder).toHaveBeenLastCalledWith(4, null, 1);
  });

  test("dragging the edge sets the width, held between 180 and 480", async () => {
    const props = makeProps();
    await render(props);
    act(() => {
      rowOf(".sb-resize").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: 240 }));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 300.4 }));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 10 }));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 2000 }));
      window.dispatchEvent(new MouseEvent("mouseup", {}));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 250 }));
    });
    expect(vi.mocked(props.onWidthChange).mock.calls.map((c) => c[0])).toEqual([300, 180, 480]);
  });

  test("transparency on gives the page its vibrancy class", async () => {
    bridge.on("transparency_get", () => ({ supported: true, on: true }));
    document.documentElement.classList.remove("vibrancy");
    await render(makeProps());
    expect(document.documentElement.classList.contains("vibrancy")).toBe(true);
    document.documentElement.classList.remove("vibrancy");
  });
});

describe("smart-folder icons and other libraries", () => {
  test("a smart folder shows its stored icon; Change Icon stores the pick and shows it at once", async () => {
    const stored: Record<string, string> = {};
    bridge.on("smart_folder_icons", () => ({ ...stored })).on("set_smart_folder_icon", (a) => {
      stored[String(a.id)] = String(a.icon);
      return null;
    });
    await render(makeProps());
    const iconOf = (id: number) => rowOf(`[data-smart="${id}"] .sb-icon`).outerHTML;
    const plain = iconOf(3);
    act(() => contextMenu(rowOf('[data-smart="3"]')));
    await act(async () => {
      menuItem("Change Icon...").click();
      await settle();
    });
    await act(async () => {
      rowOf('.sb-icons [data-icon="Heart"]').click();
      await settle();
    });
    expect(bridge.named("set_smart_folder_icon").map((c) => c.args)).toEqual([{ id: 3, icon: "Heart" }]);
    const heart = iconOf(3);
    expect(heart).not.toBe(plain);
    // Read again with the library's smart folders, the stored icon stays.
    await render(makeProps({ smartFolders: [smart(3, "Videos"), smart(4, "New")] }));
    expect(iconOf(3)).toBe(heart);
    expect(iconOf(4)).toBe(plain);
  });

  test("a failed icon change reports the failure", async () => {
    bridge.on("smart_folder_icons", () => ({})).on("set_smart_folder_icon", () => Promise.reject("invalid argument: smart folder 3 not found"));
    const props = makeProps();
    await render(props);
    act(() => contextMenu(rowOf('[data-smart="3"]')));
    await act(async () => {
      menuItem("Change Icon...").click();
      await settle();
    });
    await act(async () => {
      rowOf('.sb-icons [data-icon="Star"]').click();
      await settle();
    });
    expect(props.showError).toHaveBeenCalledWith("Change Icon...", "invalid argument: smart folder 3 not found");
  });

  test.each([
    [[], ["No other library"]],
    [[{ key: "k2", name: "Wedding", path: "/libs/wedding.sqlite", current: false }], ["Wedding"]],
  ])("the folder menu offers the other libraries (%j)", async (others, labels) => {
    const onAdd = vi.fn();
    await render(makeProps({ otherLibraries: others, onAddToOtherLibrary: onAdd }));
    act(() => contextMenu(rowOf('[data-vfolder="4"]')));
    await act(async () => {
      menuItem("Add to Other Library ...").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      await settle();
    });
    for (const l of labels) expect(menuItem(l)).toBeTruthy();
    if (others.length > 0) {
      act(() => menuItem("Wedding").click());
      expect(onAdd).toHaveBeenCalledWith(others[0], { kind: "vFolder", id: 4 }, "Work");
    } else expect(menuItem("No other library").getAttribute("aria-disabled")).toBe("true");
  });
});
