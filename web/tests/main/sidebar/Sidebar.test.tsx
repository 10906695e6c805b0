import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import type { FolderLockRow, QuickAccessEntry, VFolderRow } from "../../../src/api/generated/commands";
import { settle } from "../../fakeBridge";
import { vrow } from "./vfolders";
import { bridge, contextMenu, drop, key, makeProps, menuItem, q, render, rowOf, swatch, typeInto, setUpSidebar } from "./sidebarHarness";

setUpSidebar();

// Recorded from the back end by tests/app/test_quick_access_locks.cpp.
const lockedEntries = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/shared/quick-access-locks.json"), "utf8")) as {
  cases: {
    what: string;
    entry: number;
    folders: Record<string, number>;
    steps: { vfolders: VFolderRow[]; locks: FolderLockRow[]; quickAccess: QuickAccessEntry[]; photos: number[]; unlock?: { id: number; password: string } }[];
  }[];
};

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

  test("Move Folder lists a locked folder as the picker does, and it is no target", async () => {
    withLocks();
    const props = makeProps({ vfolders: [vrow(1, "Trips", null, 0), vrow(4, "Work", null, 1), vrow(5, "Old", null, 2)] });
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="5"]')));
    act(() => menuItem("Move Folder").click());
    const rows = [...document.querySelectorAll<HTMLButtonElement>(".sb-move-row")];
    const row = (name: string) => rows.find((r) => r.textContent === name)!;
    expect(row("Trips").disabled).toBe(true);
    expect(row("Trips").title).toBe("This folder is locked. Unlock it with its password first.");
    expect(row("Trips").querySelector("svg")).not.toBeNull();
    expect(row("Work").disabled).toBe(false);
    act(() => row("Trips").click());
    expect(props.onMoveVFolder).not.toHaveBeenCalled();
    act(() => row("Work").click());
    expect(props.onMoveVFolder).toHaveBeenCalledWith(5, 4, 0);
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

  // A new or changed password closes the lock: a place inside it (a child opened from Quick
  // Access) would be left with no name and no photos.
  test.each<[string, string, FolderLockRow[], string[]]>([
    ["setting", "Create", [], ["pw", "pw"]],
    ["changing", "Edit", [{ vfolderId: 1, hint: "", unlocked: true }], ["old", "pw", "pw"]],
  ])("%s the parent's password while its child is shown leaves for All", async (_what, entry, locks, typed) => {
    bridge.on("vfolder_locks", () => locks).on("vfolder_lock_set", () => null);
    const props = makeProps({ location: { kind: "vfolder", id: 2 } });
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="1"]')));
    act(() => {
      menuItem("Password").dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    act(() => menuItem(entry).click());
    const fields = [...document.querySelectorAll<HTMLInputElement>(".pw-dialog input[type=password]")];
    act(() => typed.forEach((text, i) => typeInto(fields[i], text)));
    await act(async () => {
      fields[0].form!.requestSubmit();
      await settle();
    });
    expect(bridge.named("vfolder_lock_set")).toHaveLength(1);
    expect(props.navigate).toHaveBeenCalledWith({ kind: "all" });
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

  test.each<[string, { vfolderId: number; hint: string; unlocked: boolean }[], number, number | null]>([
    ["a locked folder asks for its own password", [{ vfolderId: 4, hint: "", unlocked: false }], 4, 4],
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

  // The back end's own answers: a closed lock leaves its children out of the
  // folder list, so only the entry tells which lock it sits behind.
  test.each(lockedEntries.cases)("$what: each password asked in turn, then the folder opens", async (c) => {
    let at = 0;
    const step = () => c.steps[at];
    bridge
      .on("vfolder_locks", () => step().locks)
      .on("list_quick_access", () => step().quickAccess)
      .on("vfolder_unlock", (a) => {
        if (a.id !== step().unlock?.id || a.password !== step().unlock?.password) return Promise.reject("wrong");
        at += 1;
        return null;
      });
    // The lists as first read: they are not read again while the dialogs run.
    const props = makeProps({ vfolders: c.steps[0].vfolders, quickAccess: c.steps[0].quickAccess });
    await render(props);
    act(() => rowOf(`[data-quick="vfolder:${c.entry}"]`).click());
    for (const s of c.steps.slice(0, -1)) {
      const asked = s.unlock!;
      expect(q(".pw-dialog .sb-dialog-title")?.textContent).toBe(Object.entries(c.folders).find(([, id]) => id === asked.id)?.[0]);
      expect(document.body.textContent).toContain(`Hint: ${s.locks.find((l) => l.vfolderId === asked.id)?.hint}`);
      expect(props.navigate).not.toHaveBeenCalled();
      const field = q<HTMLInputElement>(".pw-dialog input[type=password]")!;
      act(() => typeInto(field, asked.password));
      await act(async () => {
        field.form!.requestSubmit();
        await settle();
      });
    }
    expect(bridge.named("vfolder_unlock").map((x) => x.args)).toEqual(c.steps.slice(0, -1).map((s) => s.unlock));
    expect(q(".pw-dialog")).toBeNull();
    expect(props.navigate).toHaveBeenCalledWith({ kind: "vfolder", id: c.entry });
    expect(c.steps[c.steps.length - 1].photos.length).toBe(2);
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

describe("menu entries that are commands", () => {
  /** The open menu's entries that show a key: their labels and keys. */
  const withKeys = () =>
    [...document.querySelectorAll(".ctx-row")]
      .filter((r) => r.querySelector(".ctx-key"))
      .map((r) => [r.querySelector(".ctx-label")?.textContent, r.querySelector(".ctx-key")?.textContent]);

  test("a folder's, a smart folder's, a group's and the top level's keys are their rows', and each entry does what its key does there", async () => {
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [1], sOpen: [], smOpen: [1] }));
    const props = makeProps();
    await render(props);
    act(() => contextMenu(rowOf('[data-vfolder="3"]')));
    expect(withKeys()).toEqual([
      ["New Folder", "Ctrl+Shift+N"],
      ["New Subfolder", "Alt+N"],
      ["Rename", "Ctrl+R"],
      ["Set Auto-Tag", "Ctrl+Shift+R"],
      ["Remove Folder", "Ctrl+Backspace"],
    ]);
    // Beside "Beach", inside its parent "Trips".
    act(() => menuItem("New Folder").click());
    expect(props.onCreateVFolder).toHaveBeenLastCalledWith(1);
    act(() => contextMenu(rowOf('[data-vfolder="3"]')));
    act(() => menuItem("Remove Folder").click());
    expect(q(".sb-dialog")?.textContent).toContain("Beach");

    act(() => contextMenu(rowOf('[data-smart="2"]')));
    expect(withKeys()).toEqual([
      ["New Smart Folder", "Ctrl+Alt+Shift+N"],
      ["Rename", "Ctrl+R"],
      ["Edit Rules", "Ctrl+Shift+R"],
      ["Remove Folder", "Ctrl+Backspace"],
    ]);
    // Beside "Five stars", in its group.
    act(() => menuItem("New Smart Folder").click());
    expect(props.onNewSmartFolder).toHaveBeenLastCalledWith(1);
    act(() => contextMenu(rowOf('[data-smart="2"]')));
    act(() => menuItem("Edit Rules").click());
    expect(props.onEditSmartRules).toHaveBeenLastCalledWith(2);

    act(() => contextMenu(rowOf('[data-smart="1"]')));
    expect(withKeys()).toEqual([
      ["Rename", "Ctrl+R"],
      ["Remove Folder", "Ctrl+Backspace"],
    ]);
    act(() => menuItem("Rename").click());
    expect(q<HTMLInputElement>('[data-smart="1"] input')).not.toBeNull();

    act(() => contextMenu(rowOf(".sb-scroll")));
    expect(withKeys()).toEqual([
      ["New Folder", "Ctrl+Shift+N"],
      ["New Smart Folder", "Ctrl+Alt+Shift+N"],
    ]);
    act(() => menuItem("New Smart Folder").click());
    expect(props.onNewSmartFolder).toHaveBeenLastCalledWith(null);
    act(() => contextMenu(rowOf(".sb-scroll")));
    act(() => menuItem("New Folder").click());
    expect(props.onCreateVFolder).toHaveBeenLastCalledWith(null);
  });
});

describe("every sidebar row's key, pressed on a focused row of the sidebar, reaches its operation", () => {
  type Press = [selector: string, init: KeyboardEventInit];
  const ctrl = (k: string, code: string, more: KeyboardEventInit = {}): KeyboardEventInit => ({ key: k, code, ctrlKey: true, ...more });
  // A row's key on a row, and what it reached: a callback's calls or the sidebar's own state.
  const CASES: Record<string, { press: Press; reached: (p: ReturnType<typeof makeProps>) => unknown; want: unknown }> = {
    "folder.create": { press: ['[data-vfolder="3"]', ctrl("N", "KeyN", { shiftKey: true })], reached: (p) => vi.mocked(p.onCreateVFolder).mock.calls, want: [[1]] },
    "folder.rename": { press: ['[data-vfolder="4"]', { key: "F2", code: "F2" }], reached: () => !!q(".sb-rename"), want: true },
    "folder.moveUp": { press: ['[data-vfolder="4"]', ctrl("]", "BracketRight")], reached: (p) => vi.mocked(p.onMoveVFolder).mock.calls, want: [[4, null, 0]] },
    "folder.moveTop": { press: ['[data-vfolder="3"]', ctrl("}", "BracketRight", { shiftKey: true })], reached: (p) => vi.mocked(p.onMoveVFolder).mock.calls, want: [[3, 1, 0]] },
    "folder.moveDown": { press: ['[data-vfolder="2"]', ctrl("[", "BracketLeft")], reached: (p) => vi.mocked(p.onMoveVFolder).mock.calls, want: [[2, 1, 1]] },
    "folder.moveBottom": { press: ['[data-vfolder="1"]', ctrl("{", "BracketLeft", { shiftKey: true })], reached: (p) => vi.mocked(p.onMoveVFolder).mock.calls, want: [[1, null, 1]] },
    "folder.toggleAll": { press: ['[data-vfolder="4"]', { key: "/", code: "Slash" }], reached: () => !!q('[data-vfolder="2"]'), want: false },
    "key.newSubfolder": { press: ['[data-vfolder="4"]', { key: "n", code: "KeyN", altKey: true }], reached: (p) => vi.mocked(p.onCreateVFolder).mock.calls, want: [[4]] },
    "key.autoTag": { press: ['[data-smart="2"]', ctrl("R", "KeyR", { shiftKey: true })], reached: (p) => vi.mocked(p.onEditSmartRules!).mock.calls, want: [[2]] },
    "key.delete": { press: ['[data-smart="3"]', ctrl("Backspace", "Backspace")], reached: () => q(".sb-confirm")?.textContent?.includes("Videos"), want: true },
  };

  test("each row of the sidebar has its case here", async () => {
    const { commandRows } = await import("../../../src/views/main/model/shortcuts");
    const { isAppKeyId } = await import("../../../src/views/main/model/commands");
    // The application menu's keys hold in the sidebar too, but the menu carries them out (appMenu.test.tsx).
    const rows = commandRows().filter((r) => r.when.includes("sidebar") && !isAppKeyId(r.id));
    expect(Object.keys(CASES).sort()).toEqual(rows.map((r) => r.id).sort());
  });

  test.each(Object.keys(CASES))("%s", async (id) => {
    // Every folder and group open: each row the keys act on shows.
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: [1], sOpen: [], smOpen: [1] }));
    const props = makeProps();
    await render(props);
    const [selector, init] = CASES[id].press;
    await act(async () => {
      key(rowOf(selector), init);
      await settle();
    });
    expect(CASES[id].reached(props)).toEqual(CASES[id].want);
  });
});
