import { afterEach, describe, expect, test } from "vitest";
import type { VFolderRow } from "../../../src/api/generated/commands";
import {
  buildTree,
  folderDropPos,
  folderMoveTarget,
  keyMoveTarget,
  loadOpenState,
  parentsWithChildren,
  pathName,
  reorderList,
  saveOpenState,
  smartDropPos,
  visibleDirs,
  visibleUnderFilter,
  type TreeNode,
} from "../../../src/views/main/model/tree";
import { addTagChips, moveTargets } from "../../../src/views/main/sidebar/dialogs";
import { fixedSidebarKey } from "../../../src/views/main/sidebar/keys";
import { shortcutCaption } from "../../../src/views/main/model/shortcuts";
import { clampSidebarWidth } from "../../../src/views/main/sidebar/sidebarProps";
import { vrow } from "./vfolders";


const shape = (nodes: TreeNode<VFolderRow>[]): unknown =>
  nodes.map((n) => (n.children.length ? [n.row.id, shape(n.children)] : n.row.id));

describe("folder tree", () => {
  test("siblings by sort order then id; a missing parent puts the folder on top", () => {
    const rows = [vrow(5, "e", null, 2), vrow(3, "c", null, 1), vrow(4, "d", null, 1), vrow(7, "g", 5, 0), vrow(8, "h", 99, 0)];
    expect(shape(buildTree(rows))).toEqual([8, 3, 4, [5, [7]]]);
    expect(buildTree(rows).find((n) => n.row.id === 5)!.children[0].depth).toBe(1);
  });

  test("parents with children count only parents that exist", () => {
    const rows = [vrow(1, "a"), vrow(2, "b", 1), vrow(3, "c", 42), vrow(4, "d", 4)];
    expect([...parentsWithChildren(rows)]).toEqual([1]);
  });

  test("a parent cycle in the data does not loop and loses no folder", () => {
    const rows = [vrow(1, "a", 2), vrow(2, "b", 1), vrow(3, "c")];
    expect(shape(buildTree(rows))).toEqual([3, [1, [2]]]);
  });

  test("path names join the names from the top", () => {
    const rows = [vrow(1, "Trips"), vrow(2, "2024", 1), vrow(3, "Hà Nội", 2)];
    expect(pathName(rows, 3)).toBe("Trips / 2024 / Hà Nội");
  });

  test("move targets leave out the moved folder and everything below it", () => {
    const rows = [vrow(1, "a"), vrow(2, "b", 1), vrow(3, "c", 2), vrow(4, "d")];
    expect(moveTargets(rows, 2).map((n) => n.row.id)).toEqual([1, 4]);
  });
});

describe("filter", () => {
  test("the letters d and a find a name beginning with Đà; ancestors stay visible", () => {
    const rows = [vrow(1, "Trips"), vrow(2, "Đà Lạt", 1), vrow(3, "Other")];
    expect([...visibleUnderFilter(buildTree(rows), "da")].sort()).toEqual([1, 2]);
  });

  test("a closed (locked) folder hides its matching children", () => {
    const rows = [vrow(1, "Private"), vrow(2, "match", 1)];
    const tree = buildTree(rows);
    expect([...visibleUnderFilter(tree, "match", (r) => r.id === 1)]).toEqual([]);
  });

  test("directory trees keep the path to a match", () => {
    const root = {
      relPath: "",
      name: "root",
      itemCount: 0,
      children: [
        { relPath: "a", name: "a", itemCount: 1, children: [{ relPath: "a/beach", name: "beach", itemCount: 1, children: [] }] },
        { relPath: "z", name: "z", itemCount: 1, children: [] },
      ],
    };
    expect([...visibleDirs(root, "BEACH")].sort()).toEqual(["a", "a/beach"]);
  });
});

describe("drag and drop", () => {
  const rows = [vrow(1, "a", null, 0), vrow(2, "b", null, 1), vrow(3, "c", null, 2), vrow(4, "a1", 1, 0), vrow(5, "a11", 4, 0)];

  test.each([
    [0, 40, "before"],
    [9, 40, "before"],
    [10, 40, "into"],
    [30, 40, "into"],
    [31, 40, "after"],
  ] as const)("folder row: offset %i of %i is %s", (y, h, pos) => {
    expect(folderDropPos(y, h)).toBe(pos);
  });

  test.each([
    [20, 40, true, false, "into"],
    [20, 40, true, true, "after"],
    [5, 40, true, false, "before"],
    [35, 40, true, false, "after"],
    [20, 40, false, false, "after"],
    [19, 40, false, false, "before"],
  ] as const)("smart row: offset %i of %i (group %s, dragging group %s) is %s", (y, h, g, dg, pos) => {
    expect(smartDropPos(y, h, g, dg)).toBe(pos);
  });

  test("a folder cannot go onto itself or below itself", () => {
    expect(folderMoveTarget(rows, 1, 1, "into")).toBeNull();
    expect(folderMoveTarget(rows, 1, 4, "into")).toBeNull();
    expect(folderMoveTarget(rows, 1, 5, "before")).toBeNull();
  });

  test("indexes count the siblings without the dragged folder", () => {
    expect(folderMoveTarget(rows, 1, 3, "before")).toEqual({ parentId: null, index: 1 });
    expect(folderMoveTarget(rows, 1, 3, "after")).toEqual({ parentId: null, index: 2 });
    expect(folderMoveTarget(rows, 3, 1, "before")).toEqual({ parentId: null, index: 0 });
    expect(folderMoveTarget(rows, 3, 1, "into")).toEqual({ parentId: 1, index: 1 });
    expect(folderMoveTarget(rows, 5, 2, "after")).toEqual({ parentId: null, index: 2 });
  });

  test("keyboard moves stop at the ends", () => {
    expect(keyMoveTarget(rows, 1, "up")).toBeNull();
    expect(keyMoveTarget(rows, 1, "top")).toBeNull();
    expect(keyMoveTarget(rows, 1, "down")).toEqual({ parentId: null, index: 1 });
    expect(keyMoveTarget(rows, 1, "bottom")).toEqual({ parentId: null, index: 2 });
    expect(keyMoveTarget(rows, 3, "down")).toBeNull();
    expect(keyMoveTarget(rows, 4, "up")).toBeNull();
  });

  test("quick-access reorder", () => {
    expect(reorderList(["a", "b", "c", "d"], 0, 2, "after")).toEqual(["b", "c", "a", "d"]);
    expect(reorderList(["a", "b", "c", "d"], 3, 0, "before")).toEqual(["d", "a", "b", "c"]);
    expect(reorderList(["a", "b", "c"], 1, 1, "after")).toEqual(["a", "b", "c"]);
  });
});

describe("small rules", () => {
  afterEach(() => localStorage.clear());

  test("the expansion state survives a reload and broken storage reads as empty", () => {
    saveOpenState({ vOpen: [1, 2], sOpen: [3], smOpen: [] });
    expect(loadOpenState()).toEqual({ vOpen: [1, 2], sOpen: [3], smOpen: [] });
    localStorage.setItem("marlun-quarn.sidebar.v1", JSON.stringify({ vOpen: "x", sOpen: [1, "2", 1], smOpen: null }));
    expect(loadOpenState()).toEqual({ vOpen: [], sOpen: [1], smOpen: [] });
    localStorage.setItem("marlun-quarn.sidebar.v1", "{not json");
    expect(loadOpenState()).toEqual({ vOpen: [], sOpen: [], smOpen: [] });
  });

  test.each([
    [100, 180],
    [180, 180],
    [250.6, 251],
    [480, 480],
    [900, 480],
  ])("width %d is held at %d", (w, want) => {
    expect(clampSidebarWidth(w)).toBe(want);
  });

  test("auto-tag chips: split at commas, trimmed, no repeats in any case", () => {
    expect(addTagChips(["Beach"], " beach, sun ,, Sea,sun")).toEqual(["Beach", "sun", "Sea"]);
  });

  const key = (k: Partial<KeyboardEvent>) =>
    ({ key: "", code: "", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...k }) as KeyboardEvent;

  test.each([
    [{ key: "n", code: "KeyN", altKey: true }, "key.newSubfolder"],
    [{ key: "n", code: "KeyN", altKey: true, shiftKey: true }, null],
    [{ key: "R", code: "KeyR", ctrlKey: true, shiftKey: true }, "key.autoTag"],
    [{ key: "Backspace", code: "Backspace", ctrlKey: true }, "key.delete"],
    [{ key: "Delete", code: "Delete" }, "key.delete"],
    [{ key: "Backspace", code: "Backspace" }, null],
  ])("fixed key %o is %s", (k, want) => {
    expect(fixedSidebarKey(key(k), false)).toBe(want);
  });

  test("a plain Delete does nothing on a Mac", () => {
    expect(fixedSidebarKey(key({ key: "Delete", code: "Delete" }), true)).toBeNull();
    expect(fixedSidebarKey(key({ key: "Backspace", code: "Backspace", metaKey: true }), true)).toBe("key.delete");
  });

  test.each([
    ["folder.create", "Ctrl+Shift+N"],
    ["smart.create", "Ctrl+Alt+Shift+N"],
    ["folder.rename", "Ctrl+R"],
    ["key.newSubfolder", "Alt+N"],
    ["key.autoTag", "Ctrl+Shift+R"],
    ["key.delete", "Ctrl+Backspace"],
  ] as const)("menu caption of %s is %s", (id, text) => {
    expect(shortcutCaption(id, {})).toBe(text);
  });
});
