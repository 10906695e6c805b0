import { expect, test } from "vitest";
import { barPercent, mergeReducer, previewErrorText, type MergeEvent, type MergeState } from "../../../src/views/main/merge/mergeModel";

const confirm: MergeState = { kind: "confirm", path: "/other/library.sqlite", folders: 3, items: 120 };
const running: MergeState = { kind: "running", done: 10, total: 120 };

test.each<[string, MergeState, MergeEvent, MergeState]>([
  ["a preview leads to confirmation", { kind: "picking" }, { type: "picked", path: "/x", folders: 1, items: 2 }, { kind: "confirm", path: "/x", folders: 1, items: 2 }],
  ["starting runs with the previewed total", confirm, { type: "start" }, { kind: "running", done: 0, total: 120 }],
  ["progress before the start changes nothing", confirm, { type: "progress", done: 50, total: 100 }, confirm],
  ["progress while running moves the bar", running, { type: "progress", done: 60, total: 120 }, { kind: "running", done: 60, total: 120 }],
  ["a failed report shows its text", running, { type: "finished", report: { failed: "disk full", itemsAdded: 0, errors: [] } }, { kind: "error", message: "disk full" }],
  [
    "a failed report that wrote something keeps its counts",
    running,
    { type: "finished", report: { failed: "not found: a folder was removed during the merge", itemsAdded: 500, sourceFolders: 2 } },
    { kind: "error", message: "not found: a folder was removed during the merge", report: { failed: "not found: a folder was removed during the merge", itemsAdded: 500, sourceFolders: 2 } },
  ],
  ["a report ends the run", running, { type: "finished", report: { itemsAdded: 5 } }, { kind: "done", report: { itemsAdded: 5 } }],
  ["a report of a merge this dialog did not start is ignored", confirm, { type: "finished", report: { itemsAdded: 5 } }, confirm],
  ["a failed call shows its error", running, { type: "failed", message: "Kho ảnh vừa đổi, thao tác bị huỷ" }, { kind: "error", message: "Kho ảnh vừa đổi, thao tác bị huỷ" }],
])("%s", (_name, from, event, to) => {
  expect(mergeReducer(from, event)).toEqual(to);
});

test.each([
  ["cannot merge the Same Library into itself", "SAME"],
  ["disk full", "disk full"],
])("preview error %j", (msg, want) => {
  expect(previewErrorText(msg, "SAME")).toBe(want);
});

test.each([
  [0, 0, 0],
  [5, 0, 0],
  [30, 120, 25],
  [200, 100, 100],
])("bar at %s of %s is %s %%", (d, t, p) => {
  expect(barPercent(d, t)).toBe(p);
});
