import { afterEach, beforeEach, describe, expect, expectTypeOf, test, vi } from "vitest";
import type { DuplicateGroup, EmptyCacheReport, LibraryFileEntry } from "../src/api/generated/commands";
import { FakeBridge, removeBridge } from "./fakeBridge";

type Api = typeof import("../src/api");

async function loadApi(): Promise<Api> {
  vi.resetModules();
  return import("../src/api");
}

const KEY = "4444555566667777";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: KEY, current: true }]);
});

afterEach(() => {
  removeBridge();
});

describe("library maintenance commands", () => {
  const entry = { name: "Trip", path: "/d/libraries/Trip.sqlite", current: false, registered: true, sizeBytes: 4096, modifiedMs: 1 };
  const listed = { key: "00000000000000aa", name: "Trip", path: "/d/libraries/Trip.sqlite", current: false };
  const groups = [{ hash: "similar-3", itemIds: [3, 9] }];
  test.each([
    ["libraryFiles", (a: Api) => a.libraryFiles(), "library_files", {}, [entry]],
    ["openLibraryFile", (a: Api) => a.openLibraryFile("/p/Trip.sqlite"), "open_library_file", { path: "/p/Trip.sqlite" }, listed],
    ["emptyCache", (a: Api) => a.emptyCache(), "empty_cache", {}, { freedBytes: 10, files: 2 }],
    ["smartFolderIcons", (a: Api) => a.smartFolderIcons(), "smart_folder_icons", {}, { "3": "Heart", "12": "Camera" }],
    ["setSmartFolderIcon", (a: Api) => a.setSmartFolderIcon(3, "Star"), "set_smart_folder_icon", { id: 3, icon: "Star" }, null],
    ["setSmartFolderIcon to none", (a: Api) => a.setSmartFolderIcon(3, null), "set_smart_folder_icon", { id: 3, icon: null }, null],
    [
      "similarGroups in a scope",
      (a: Api) => a.similarGroups([3, 9], 0.84),
      "similar_groups",
      { restrict: [3, 9], similarity: 0.84 },
      groups,
    ],
    [
      "similarGroups over the library",
      (a: Api) => a.similarGroups(null, 0.8),
      "similar_groups",
      { restrict: null, similarity: 0.8 },
      [],
    ],
  ])("%s sends exactly its arguments and hands back the reply", async (_name, call, command, args, reply) => {
    bridge.on(command, () => reply);
    const api = await loadApi();
    await expect(call(api)).resolves.toEqual(reply);
    expect(bridge.named(command)).toEqual([{ name: command, args }]);
  });

  test("rejections pass through unchanged", async () => {
    bridge.on("open_library_file", () => Promise.reject("invalid argument: not a Marlun Studio library"));
    const api = await loadApi();
    await expect(api.openLibraryFile("/p/notes.sqlite")).rejects.toBe("invalid argument: not a Marlun Studio library");
  });

  test("similar-progress hands over done and total until the subscription ends", async () => {
    const api = await loadApi();
    const got: unknown[] = [];
    const stop = await api.onSimilarProgress((p) => got.push([p.done, p.total]));
    bridge.emit("similar-progress", { done: 0, total: 5 });
    bridge.emit("similar-progress", { done: 5, total: 5 });
    stop();
    bridge.emit("similar-progress", { done: 6, total: 5 });
    expect(got).toEqual([
      [0, 5],
      [5, 5],
    ]);
  });

  test("arguments and replies have the declared types", () => {
    expectTypeOf<ReturnType<Api["libraryFiles"]>>().resolves.toEqualTypeOf<LibraryFileEntry[]>();
    expectTypeOf<ReturnType<Api["emptyCache"]>>().resolves.toEqualTypeOf<EmptyCacheReport>();
    expectTypeOf<ReturnType<Api["similarGroups"]>>().resolves.toEqualTypeOf<DuplicateGroup[]>();
    expectTypeOf<ReturnType<Api["smartFolderIcons"]>>().resolves.toEqualTypeOf<Record<string, string>>();
    expectTypeOf<ReturnType<Api["setSmartFolderIcon"]>>().resolves.toBeNull();
    // Never run: the type check reads these.
    const misuse = (c: Api) => {
      // @ts-expect-error the id is a number
      void c.setSmartFolderIcon("3", "Star");
      // @ts-expect-error similarity is required
      void c.callCommand("similar_groups", { restrict: null });
      // @ts-expect-error a command without arguments takes none
      void c.callCommand("empty_cache", { all: true });
    };
    expect(misuse).toBeTypeOf("function");
  });
});
