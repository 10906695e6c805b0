import { afterEach, beforeEach, expect, expectTypeOf, test, vi } from "vitest";
import type { TagCount, TagInfo, VFolderRow } from "../src/api/generated/commands";
import { FakeBridge, removeBridge } from "./fakeBridge";

type Plain = typeof import("../src/api/generated/plain");
type Keyed = typeof import("../src/api/generated/keyed");
type Command = keyof Plain | keyof Keyed;
type Method = (args: Record<string, unknown>) => Promise<unknown>;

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

// Every command of the tag and folder panels, with its arguments as the back end reads them.
const cases: [Command, Record<string, unknown>][] = [
  ["list_tags", {}],
  ["list_tag_infos", {}],
  ["add_tags", { ids: [1, 2], tags: ["Sea"] }],
  ["remove_tags", { ids: [1], tags: ["Sea"] }],
  ["set_tag_starred", { names: ["Sea"], starred: true }],
  ["rename_tag", { from: "Sea", to: "Ocean" }],
  ["delete_tag", { name: "Sea" }],
  ["merge_tags", { sources: ["a", "b"], target: "c" }],
  ["rename_tags_bulk", { renames: [["a", "b"]] }],
  ["list_tag_groups", {}],
  ["create_tag_group", { name: "g", color: "red" }],
  ["rename_tag_group", { id: 3, name: "g" }],
  ["set_tag_group_color", { id: 3, color: null }],
  ["delete_tag_group", { id: 3 }],
  ["add_tags_to_group", { id: 3, names: ["x"] }],
  ["remove_tags_from_group", { id: 3, names: ["x"] }],
  ["list_vfolders", {}],
  ["create_vfolder", { parentId: null, name: "A" }],
  ["rename_vfolder", { id: 4, name: "A" }],
  ["move_vfolder", { id: 4, parentId: 5, index: 0 }],
  ["delete_vfolder", { id: 4 }],
  ["sort_vfolders", { parentId: null, recursive: true, asc: false }],
  ["duplicate_vfolder", { id: 4 }],
  ["add_to_vfolder", { id: 4, ids: [1] }],
  ["remove_from_vfolder", { id: 4, ids: [1] }],
  ["set_vfolder_props", { id: 4, props: { color: null, autoTags: ["x"] } }],
  ["list_smart_folders", {}],
  ["create_smart_folder", { parentId: null, name: "S", isGroup: false, rules }],
  ["update_smart_folder", { id: 6, name: "S", rules: null }],
  ["count_smart_rules", { rules }],
  ["move_smart_folder", { id: 6, parentId: null, index: 2 }],
  ["delete_smart_folder", { id: 6 }],
];

test("every command of the tag and folder panels has its method", () => {
  expect(new Set(cases.map((c) => c[0])).size).toBe(32);
});

// The lists and counts read whichever library is open; every edit checks the key.
const reads = new Set(["list_tags", "list_tag_infos", "list_tag_groups", "list_vfolders", "list_smart_folders", "count_smart_rules"]);

test.each(cases)("%s sends its arguments, with the library key when it edits", async (command, args) => {
  bridge.on(command, () => null);
  vi.resetModules();
  const plain = (await import("../src/api/generated/plain")) as unknown as Record<string, Method>;
  const keyed = (await import("../src/api/generated/keyed")) as unknown as Record<string, Method>;
  const method = plain[command] ?? keyed[command];
  await method(args);
  expect(bridge.named(command)).toEqual([{ name: command, args: reads.has(command) ? args : { ...args, lib: KEY } }]);
});

test("replies have the declared types", () => {
  expectTypeOf<ReturnType<Plain["list_tags"]>>().resolves.toEqualTypeOf<TagCount[]>();
  expectTypeOf<ReturnType<Plain["list_tag_infos"]>>().resolves.toEqualTypeOf<TagInfo[]>();
  expectTypeOf<ReturnType<Keyed["duplicate_vfolder"]>>().resolves.toEqualTypeOf<VFolderRow>();
  expectTypeOf<ReturnType<Keyed["add_tags"]>>().resolves.toEqualTypeOf<number>();
});
