import { describe, expect, test, vi } from "vitest";
import type { CollectBatch } from "../../../src/api/generated/commands";
import { CollectGatherer, batchNotice } from "../../../src/views/main/model/collectBatch";
import { ToastQueue, errorText, failureText, saveFailText } from "../../../src/views/main/model/toasts";
import { FakeClock } from "./fakeClock";


describe("toast queue", () => {
  test("a fourth toast pushes out the oldest, whose timer goes with it", () => {
    const clock = new FakeClock();
    const q = new ToastQueue(clock);
    ["a", "b", "c", "d"].forEach((t) => q.show(t));
    expect(q.getSnapshot().map((t) => [t.id, t.text])).toEqual([[2, "b"], [3, "c"], [4, "d"]]);
    expect(clock.count).toBe(3);
  });

  test("plain toasts go after 4 s, toasts with an action after 10 s", () => {
    const clock = new FakeClock();
    const q = new ToastQueue(clock);
    q.show("plain");
    q.show("undo me", { label: "Undo", run: () => {} });
    clock.advance(3999);
    expect(q.getSnapshot()).toHaveLength(2);
    clock.advance(1);
    expect(q.getSnapshot().map((t) => t.text)).toEqual(["undo me"]);
    clock.advance(5999);
    expect(q.getSnapshot()).toHaveLength(1);
    clock.advance(1);
    expect(q.getSnapshot()).toHaveLength(0);
  });

  test("pressing the action removes the toast, then runs the action", () => {
    const q = new ToastQueue(new FakeClock());
    const seen: number[] = [];
    const id = q.show("x", { label: "View", run: () => seen.push(q.getSnapshot().length) });
    q.runAction(id);
    expect(seen).toEqual([0]);
  });

  test.each<[unknown, string]>([
    ["disk full", "Save: disk full"],
    [new Error("boom"), "Save: boom"],
    ["Error: nested", "Save: nested"],
    [{ message: "from object" }, "Save: from object"],
    [{ code: 3 }, 'Save: {"code":3}'],
    ["vfolder 3: folderLocked", "LOCKED"],
  ])("failure text of %j", (err, text) => {
    expect(failureText("Save", err, (k) => (k === "app.folderLockedFirst" ? "LOCKED" : k))).toBe(text);
  });

  test("showError makes one toast of the failure text", () => {
    const q = new ToastQueue(new FakeClock());
    q.showError("Could not rename", "Error: taken");
    expect(q.getSnapshot().map((t) => t.text)).toEqual(["Could not rename: taken"]);
    expect(errorText(undefined)).toBe("undefined");
  });
});

describe("items from the browser extension", () => {
  test("three payloads a second apart give one batch 2.5 s after the last", () => {
    const clock = new FakeClock();
    const got: CollectBatch[] = [];
    const g = new CollectGatherer((b) => got.push(b), clock);
    g.push({ added: [1], duplicates: [], folderId: 4 });
    clock.advance(1000);
    g.push({ added: [2], duplicates: [9] });
    clock.advance(1000);
    g.push({ added: [3], duplicates: [] });
    clock.advance(2499);
    expect(got).toHaveLength(0);
    clock.advance(1);
    expect(got).toEqual([{ added: [1, 2, 3], duplicates: [9], folderId: 4 }]);
    g.push({ added: [], duplicates: [5] });
    clock.advance(2500);
    expect(got[1]).toEqual({ added: [], duplicates: [5], folderId: null });
  });

  const t = vi.fn((k: string, p?: Readonly<Record<string, unknown>>) => `${k}(${String(p?.n)})`);
  test.each<[string, CollectBatch, boolean, string | null, number[]]>([
    ["added and duplicates", { added: [1, 2], duplicates: [3], folderId: null }, true, "notify.extAdded(2). notify.extDuplicates(1)", [1, 2]],
    ["duplicates only, told", { added: [], duplicates: [3], folderId: null }, true, "notify.extDuplicates(1)", [3]],
    ["duplicates only, not told", { added: [], duplicates: [3], folderId: null }, false, null, [3]],
    ["added, duplicates not told", { added: [7], duplicates: [3], folderId: null }, false, "notify.extAdded(1)", [7]],
  ])("%s", (_n, b, notify, text, reveal) => {
    const n = batchNotice(b, notify, t);
    expect([n.text, n.reveal]).toEqual([text, reveal]);
  });
});

describe("save failure text", () => {
  const t = (k: string, p?: Readonly<Record<string, unknown>>) =>
    k === "app.forN" ? ` for ${String(p?.n)} photos` : `Could not save ${String(p?.what)}${String(p?.forN)}: ${String(p?.err)}`;
  test.each([
    [1, "Could not save star rating: Error text"],
    [2500, "Could not save star rating for 2,500 photos: Error text"],
  ])("%i items", (n, text) => {
    expect(saveFailText("star rating", n, new Error("Error text"), t)).toBe(text);
  });
});
