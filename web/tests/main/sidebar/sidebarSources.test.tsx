import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import { settle } from "../../fakeBridge";
import { closeRoot, openRoot } from "../render";
import { bridge, contextMenu, drop, key, makeProps, menuItem, q, render, rowOf, smart, source, typeInto, setUpSidebar } from "./sidebarHarness";

setUpSidebar();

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
