import { describe, expect, test } from "vitest";
import type { FolderRow, SmartFolderRow, TagInfo, VFolderRow } from "../../../src/api/generated/commands";
import { sourcePlace } from "../../../src/views/main/proofLinks/albumSource";
import type { Location } from "../../../src/views/main/model/location";

const places = {
  folders: [{ id: 12, path: "/photos/2026/" } as FolderRow],
  vfolders: [{ id: 3 } as VFolderRow],
  smartFolders: [{ id: 5 } as SmartFolderRow],
  tagInfos: [{ name: "Wedding" } as TagInfo],
};

describe("an album's source as a place of the window", () => {
  test.each<[string, string | null, string | null, Location | null]>([
    ["the whole library", "all", null, { kind: "all" }],
    ["a folder with a sub-path", "f:12/Day 2/Ceremony", null, { kind: "folder", id: 12, subPath: "Day 2/Ceremony" }],
    ["a virtual folder", "v:3", null, { kind: "vfolder", id: 3 }],
    ["a smart folder", "sf:5", null, { kind: "smart", id: 5 }],
    ["a tag by its lower-case name", "t:wedding", null, { kind: "tag", name: "Wedding" }],
    ["a tag key in upper case matches nothing", "t:Wedding", null, null],
    ["a folder that is gone", "f:99", null, null],
    ["a gone key falls back to where the dialog was opened", "v:9", "f:12", { kind: "folder", id: 12 }],
    ["no key: where the dialog was opened", null, "sf:5", { kind: "smart", id: 5 }],
    ["an unknown form", "x:1", null, null],
    ["a sub-path only belongs to folders", "v:3/a", null, null],
  ])("%s", (_n, key, at, want) => {
    expect(sourcePlace({ key, at, name: "Show" }, places)).toEqual(want);
  });

  test("no source: no place", () => {
    expect(sourcePlace(null, places)).toBeNull();
  });
});
