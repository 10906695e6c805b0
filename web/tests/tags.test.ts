import { afterEach, beforeEach, expect, expectTypeOf, test, vi } from "vitest";
import type { TagCount, TagInfo, VFolderRow } from "../src/api/generated/commands";
import { FakeBridge, removeBridge } from "./fakeBridge";

type Api = typeof import("../src/api/tags");

const KEY = "1234123412341234";
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: KEY, current: true }]);
});

afterEach(() => {
  removeBridge();
});

const rules = { kind: "rule" as const, field: "rating", op: "gt", value: 4 };

// Every method, the command it sends and its arguments as the back end reads them.
const cases: [string, (api: Api) => Promise<unknown>, string, Record<string, unknown>][] = [
  ["listTags", (a) => a.listTags(), "list_tags", {}],
  ["listTagInfos", (a) => a.listTagInfos(), "list_tag_infos", {}],
  ["addTags", (a) => a.addTags([1, 2], ["Sea"]), "add_tags", { ids: [1, 2], tags: ["Sea"] }],
  ["removeTags", (a) => a.removeTags([1], ["Sea"]), "remove_tags", { ids: [1], tags: ["Sea"] }],
  ["setTagStarred", (a) => a.setTagStarred(["Sea"], true), "set_tag_starred", { names: ["Sea"], starred: true }],
  ["renameTag", (a) => a.renameTag("Sea", "Ocean"), "rename_tag", { from: "Sea", to: "Ocean" }],
  ["deleteTag", (a) => a.deleteTag("Sea"), "delete_tag", { name: "Sea" }],
  ["mergeTags", (a) => a.mergeTags(["a", "b"], "c"), "merge_tags", { sources: ["a", "b"], target: "c" }],
  ["renameTagsBulk", (a) => a.renameTagsBulk([["a", "b"]]), "rename_tags_bulk", { renames: [["a", "b"]] }],
  ["listTagGroups", (a) => a.listTagGroups(), "list_tag_groups", {}],
  ["createTagGroup", (a) => a.createTagGroup("g", "red"), "create_tag_group", { name: "g", color: "red" }],
  ["renameTagGroup", (a) => a.renameTagGroup(3, "g"), "rename_tag_group", { id: 3, name: "g" }],
  ["setTagGroupColor", (a) => a.setTagGroupColor(3, null), "set_tag_group_color", { id: 3, color: null }],
  ["deleteTagGroup", (a) => a.deleteTagGroup(3), "delete_tag_group", { id: 3 }],
  ["addTagsToGroup", (a) => a.addTagsToGroup(3, ["x"]), "add_tags_to_group", { id: 3, names: ["x"] }],
  ["removeTagsFromGroup", (a) => a.removeTagsFromGroup(3, ["x"]), "remove_tags_from_group", { id: 3, names: ["x"] }],
  ["listVFolders", (a) => a.listVFolders(), "list_vfolders", {}],
  ["createVFolder", (a) => a.createVFolder(null, "A"), "create_vfolder", { parentId: null, name: "A" }],
  ["renameVFolder", (a) => a.renameVFolder(4, "A"), "rename_vfolder", { id: 4, name: "A" }],
  ["moveVFolder", (a) => a.moveVFolder(4, 5, 0), "move_vfolder", { id: 4, parentId: 5, index: 0 }],
  ["deleteVFolder", (a) => a.deleteVFolder(4), "delete_vfolder", { id: 4 }],
  [
    "sortVFolders",
    (a) => a.sortVFolders(null, true, false),
    "sort_vfolders",
    { parentId: null, recursive: true, asc: false },
  ],
  ["duplicateVFolder", (a) => a.duplicateVFolder(4), "duplicate_vfolder", { id: 4 }],
  ["addToVFolder", (a) => a.addToVFolder(4, [1]), "add_to_vfolder", { id: 4, ids: [1] }],
  ["removeFromVFolder", (a) => a.removeFromVFolder(4, [1]), "remove_from_vfolder", { id: 4, ids: [1] }],
  [
    "setVFolderProps",
    (a) => a.setVFolderProps(4, { color: null, autoTags: ["x"] }),
    "set_vfolder_props",
    { id: 4, props: { color: null, autoTags: ["x"] } },
  ],
  ["listSmartFolders", (a) => a.listSmartFolders(), "list_smart_folders", {}],
  [
    "createSmartFolder",
    (a) => a.createSmartFolder(null, "S", false, rules),
    "create_smart_folder",
    { parentId: null, name: "S", isGroup: false, rules },
  ],
  [
    "updateSmartFolder",
    (a) => a.updateSmartFolder(6, "S", null),
    "update_smart_folder",
    { id: 6, name: "S", rules: null },
  ],
  ["countSmartRules", (a) => a.countSmartRules(rules), "count_smart_rules", { rules }],
  ["moveSmartFolder", (a) => a.moveSmartFolder(6, null, 2), "move_smart_folder", { id: 6, parentId: null, index: 2 }],
  ["deleteSmartFolder", (a) => a.deleteSmartFolder(6), "delete_smart_folder", { id: 6 }],
];

test("every command of the tag and folder panels has its method", () => {
  expect(new Set(cases.map((c) => c[2])).size).toBe(32);
});

// The lists and counts read whichever library is open; every edit checks the key.
const reads = new Set(["list_tags", "list_tag_infos", "list_tag_groups", "list_vfolders", "list_smart_folders", "count_smart_rules"]);

test.each(cases)("%s sends its arguments, with the library key when it edits", async (_name, call, command, args) => {
  bridge.on(command, () => null);
  vi.resetModules();
  const api = await import("../src/api/tags");
  await call(api);
  expect(bridge.named(command)).toEqual([{ name: command, args: reads.has(command) ? args : { ...args, lib: KEY } }]);
});

test("replies have the declared types", () => {
  expectTypeOf<ReturnType<Api["listTags"]>>().resolves.toEqualTypeOf<TagCount[]>();
  expectTypeOf<ReturnType<Api["listTagInfos"]>>().resolves.toEqualTypeOf<TagInfo[]>();
  expectTypeOf<ReturnType<Api["duplicateVFolder"]>>().resolves.toEqualTypeOf<VFolderRow>();
  expectTypeOf<ReturnType<Api["addTags"]>>().resolves.toEqualTypeOf<number>();
});
