import { beforeEach, describe, expect, test } from "vitest";
import type { ItemDetail, VFolderRow } from "../../../src/api/generated/commands";
import { UndoManager, folderPosition, type UndoClient } from "../../../src/views/main/model/undo";
import { row } from "./rows";

interface Item {
  rating: number;
  label: string | null;
  trashed: boolean;
  note: string;
  tags: string[];
  vfolders: number[];
}

/** A small library in memory that the history edits through its commands. */
class Library implements UndoClient {
  items = new Map<number, Item>();
  folders: VFolderRow[] = [];
  sent: [string, ...unknown[]][] = [];
  detailCalls: number[] = [];
  failNext = new Set<string>();
  unreadable = new Set<number>();

  constructor(count: number) {
    for (let id = 1; id <= count; id++) this.items.set(id, { rating: 0, label: null, trashed: false, note: "", tags: [], vfolders: [] });
  }
  private cmd(name: string, ...args: unknown[]) {
    if (this.failNext.delete(name)) return Promise.reject(new Error(`${name} refused`));
    this.sent.push([name, ...args]);
    return null;
  }
  item_detail = ({ id }: { id: number }) => {
    this.detailCalls.push(id);
    const it = this.items.get(id);
    if (!it || this.unreadable.has(id)) return Promise.reject(new Error("gone"));
    const d: ItemDetail = {
      item: { ...row(id), rating: it.rating, label: it.label, trashed: it.trashed },
      note: it.note,
      url: "",
      tags: [...it.tags],
      vfolders: it.vfolders.map((v) => ({ id: v, name: `v${v}` })),
      palette: [],
      exif: {},
    };
    return Promise.resolve(d);
  };
  list_vfolders = () => (this.failNext.delete("list") ? Promise.reject(new Error("no")) : Promise.resolve(this.folders.map((f) => ({ ...f }))));
  /** Applies `f` to each item and answers their count, as the item commands do. */
  private each(ids: number[], f: (it: Item) => void) {
    for (const id of ids) f(this.items.get(id)!);
    return ids.length;
  }
  set_rating_many = async ({ ids, rating }: { ids: number[]; rating: number }) => (await this.cmd("rating", ids, rating), this.each(ids, (i) => (i.rating = rating)));
  set_label_many = async ({ ids, label }: { ids: number[]; label?: string | null }) => (await this.cmd("label", ids, label), this.each(ids, (i) => (i.label = label ?? null)));
  set_note = async ({ id, note }: { id: number; note: string }) => (await this.cmd("note", id, note), (this.items.get(id)!.note = note), null);
  add_tags = async ({ ids, tags }: { ids: number[]; tags: string[] }) => {
    await this.cmd("addTags", ids, tags);
    return this.each(ids, (i) => tags.forEach((t) => i.tags.some((x) => x.toLowerCase() === t.toLowerCase()) || i.tags.push(t)));
  };
  remove_tags = async ({ ids, tags }: { ids: number[]; tags: string[] }) => {
    await this.cmd("removeTags", ids, tags);
    const gone = new Set(tags.map((t) => t.toLowerCase()));
    return this.each(ids, (i) => (i.tags = i.tags.filter((t) => !gone.has(t.toLowerCase()))));
  };
  add_to_vfolder = async ({ id: f, ids }: { id: number; ids: number[] }) => (await this.cmd("addTo", f, ids), this.each(ids, (i) => i.vfolders.includes(f) || i.vfolders.push(f)));
  remove_from_vfolder = async ({ id: f, ids }: { id: number; ids: number[] }) => (await this.cmd("removeFrom", f, ids), this.each(ids, (i) => (i.vfolders = i.vfolders.filter((v) => v !== f))));
  trash_items = async ({ ids }: { ids: number[] }) => (await this.cmd("trash", ids), this.each(ids, (i) => (i.trashed = true)));
  restore_items = async ({ ids }: { ids: number[] }) => (await this.cmd("restore", ids), this.each(ids, (i) => (i.trashed = false)));
  rename_vfolder = async ({ id, name }: { id: number; name: string }) => (await this.cmd("rename", id, name), (this.folders.find((f) => f.id === id)!.name = name), null);
  move_vfolder = async ({ id, parentId, index }: { id: number; parentId?: number | null; index: number }) => (await this.cmd("move", id, parentId, index), null);
}

const folder = (id: number, parentId: number | null, sortOrder: number, name = `F${id}`): VFolderRow => ({
  id, parentId, name, sortOrder, itemCount: 0, description: "", quickAccess: false, autoTags: [], showSubfolderContent: false,
});

let lib: Library;
let clock: number;
let h: UndoManager;
beforeEach(() => {
  lib = new Library(80);
  clock = 10_000;
  h = new UndoManager(lib, () => clock);
});

describe("recording", () => {
  test("an edit that changes nothing records nothing; undo reverses the previous edit", async () => {
    await h.setRating([1, 2], 3);
    await h.setRating([1, 2], 3);
    expect(h.kinds().undo).toEqual(["rating"]);
    await h.setLabel([1], "red");
    await h.setRating([1, 2], 5);
    await h.setRating([1, 2], 5);
    expect(h.kinds().undo).toEqual(["rating", "label", "rating"]);
    expect(await h.undo()).toBe("rating");
    expect(lib.items.get(1)!.rating).toBe(3);
  });

  test("undoing ratings 1, 1 and 3 sends one request per old rating", async () => {
    lib.items.get(1)!.rating = 1;
    lib.items.get(2)!.rating = 1;
    lib.items.get(3)!.rating = 3;
    await h.setRating([1, 2, 3, 4], 0); // item 4 already has 0
    lib.sent = [];
    await h.undo();
    expect(lib.sent).toEqual([["rating", [1, 2], 1], ["rating", [3], 3]]);
    lib.sent = [];
    await h.redo();
    expect(lib.sent).toEqual([["rating", [1, 2, 3], 0]]);
  });

  test("labels are undone per old label, a missing label as null", async () => {
    lib.items.get(1)!.label = "blue";
    await h.setLabel([1, 2, 3], "red");
    lib.sent = [];
    await h.undo();
    expect(lib.sent).toEqual([["label", [1], "blue"], ["label", [2, 3], null]]);
  });

  test.each([
    [2900, 1],
    [3000, 2],
  ])("note edits %i ms apart make %i entries", async (gap, entries) => {
    lib.items.get(5)!.note = "first";
    await h.setNote(5, "second");
    clock += gap;
    await h.setNote(5, "third");
    expect(h.kinds().undo).toHaveLength(entries);
    await h.undo();
    expect(lib.items.get(5)!.note).toBe(entries === 1 ? "first" : "second");
    await h.redo();
    expect(lib.items.get(5)!.note).toBe("third");
  });

  test("notes of different items never merge", async () => {
    await h.setNote(1, "a");
    await h.setNote(2, "b");
    expect(h.kinds().undo).toHaveLength(2);
  });

  test("a tag carried in another case is no change; its removal is undone with the carried case", async () => {
    lib.items.get(1)!.tags = ["Sea"];
    await h.addTags([1, 2], ["sea"]);
    lib.sent = [];
    await h.undo();
    expect(lib.sent).toEqual([["removeTags", [2], ["sea"]]]);
    expect(lib.items.get(1)!.tags).toEqual(["Sea"]);

    lib.items.get(3)!.tags = ["sea"];
    await h.removeTags([1, 3, 4], ["SEA"]);
    lib.sent = [];
    await h.undo();
    expect(lib.sent).toEqual([["addTags", [1], ["Sea"]], ["addTags", [3], ["sea"]]]);
  });

  test.each([
    ["folder add", (m: UndoManager) => m.addToVFolder(9, [1, 2]), [["removeFrom", 9, [2]]]],
    ["folder remove", (m: UndoManager) => m.removeFromVFolder(9, [1, 2]), [["addTo", 9, [1]]]],
    ["trash", (m: UndoManager) => m.trashItems([1, 2]), [["restore", [2]]]],
    ["restore", (m: UndoManager) => m.restoreItems([1, 2]), [["trash", [1]]]],
  ])("%s undoes only the items it changed", async (_n, edit, undoSent) => {
    lib.items.get(1)!.vfolders = [9];
    lib.items.get(1)!.trashed = true;
    await edit(h);
    lib.sent = [];
    await h.undo();
    expect(lib.sent).toEqual(undoSent);
  });

  test("folder rename and move go back to the old name and position", async () => {
    lib.folders = [folder(1, null, 0), folder(2, null, 1), folder(3, 1, 5), folder(4, 1, 5), folder(5, 99, 0)];
    await h.renameVFolder(3, "New");
    await h.moveVFolder(4, null, 0);
    await h.moveVFolder(5, 1, 0);
    lib.sent = [];
    await h.undo();
    await h.undo();
    await h.undo();
    // 5's parent 99 is not listed, so it sits at the top level: after 1 (same sort, lower id), before 2
    expect(lib.sent).toEqual([["move", 5, null, 1], ["move", 4, 1, 1], ["rename", 3, "F3"]]);
    expect(folderPosition(lib.folders, 42)).toBeNull();
  });

  test("the 51st edit drops the oldest", async () => {
    for (let i = 1; i <= 51; i++) await h.setRating([1], i % 2 ? 1 : 2);
    expect(h.kinds().undo).toHaveLength(50);
  });

  test("70 items are read in batches of 32, 32 and 6", async () => {
    const ids = Array.from({ length: 70 }, (_, i) => i + 1);
    const inFlight: number[] = [];
    let running = 0;
    const read = lib.item_detail;
    lib.item_detail = async (args) => {
      running++;
      inFlight.push(running);
      await new Promise((r) => setTimeout(r, 0));
      running--;
      return read(args);
    };
    await h.setRating(ids, 2);
    expect(lib.detailCalls).toEqual(ids);
    expect(Math.max(...inFlight)).toBe(32);
    expect(inFlight.slice(64)).toEqual([1, 2, 3, 4, 5, 6]);
  });

  test("an unreadable item is left out; an unreadable folder list records nothing", async () => {
    lib.unreadable.add(2);
    await h.trashItems([1, 2]);
    lib.sent = [];
    await h.undo();
    expect(lib.sent).toEqual([["restore", [1]]]);
    lib.folders = [folder(1, null, 0)];
    lib.failNext.add("list");
    await h.renameVFolder(1, "X");
    expect(h.kinds().undo).toEqual([]);
  });

  test("a refused edit is not recorded and its error reaches the caller", async () => {
    lib.failNext.add("rating");
    await expect(h.setRating([1], 4)).rejects.toThrow("rating refused");
    expect(h.canUndo()).toBe(false);
  });
});

describe("undo and redo", () => {
  test("nothing to undo or redo resolves to nothing", async () => {
    expect(await h.undo()).toBeUndefined();
    expect(await h.redo()).toBeUndefined();
  });

  test("a new edit after an undo empties redo; an undo after a redo keeps it", async () => {
    await h.setRating([1], 1);
    await h.setRating([1], 2);
    await h.undo();
    await h.undo();
    await h.redo();
    expect(h.kinds()).toEqual({ undo: ["rating"], redo: ["rating"] });
    await h.undo();
    expect(h.kinds().redo).toHaveLength(2);
    await h.setLabel([1], "red");
    expect(h.canRedo()).toBe(false);
  });

  test("a failed undo stays on the stack and can be tried again", async () => {
    await h.setRating([1], 4);
    lib.failNext.add("rating");
    let notified = 0;
    h.subscribe(() => notified++);
    await expect(h.undo()).rejects.toThrow("refused");
    expect(notified).toBe(1);
    expect(h.kinds()).toEqual({ undo: ["rating"], redo: [] });
    expect(await h.undo()).toBe("rating");
    expect(lib.items.get(1)!.rating).toBe(0);
  });

  test("calls run one at a time in call order, a failure not stopping the next", async () => {
    lib.failNext.add("rating");
    const first = h.setRating([1], 5);
    const second = h.setRating([1], 3);
    const undone = h.undo();
    await expect(first).rejects.toThrow();
    await second;
    expect(await undone).toBe("rating");
    expect(lib.items.get(1)!.rating).toBe(0);
  });

  test("clear empties both stacks and tells the listeners", async () => {
    await h.setRating([1], 1);
    await h.setRating([1], 2);
    await h.undo();
    let told = false;
    const stop = h.subscribe(() => (told = true));
    h.clear();
    stop();
    expect([h.canUndo(), h.canRedo(), told]).toEqual([false, false, true]);
  });
});
