import { afterEach, beforeEach, describe, expect, expectTypeOf, test, vi } from "vitest";
import type { DuplicateGroup, EmptyCacheReport, LibraryFileEntry } from "../src/api/generated/commands";
import { FakeBridge, removeBridge } from "./fakeBridge";

type Api = typeof import("../src/api");
type Plain = typeof import("../src/api/generated/plain");

async function loadApi(): Promise<Api> {
  vi.resetModules();
  return import("../src/api");
}

// The generated methods the maintenance views call.
async function loadPlain(): Promise<Plain> {
  vi.resetModules();
  return import("../src/api/generated/plain");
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
    ["library_files", (a: Plain) => a.library_files(), "library_files", {}, [entry]],
    ["open_library_file", (a: Plain) => a.open_library_file({ path: "/p/Trip.sqlite" }), "open_library_file", { path: "/p/Trip.sqlite" }, listed],
    ["empty_cache", (a: Plain) => a.empty_cache(), "empty_cache", {}, { freedBytes: 10, files: 2 }],
    ["smart_folder_icons", (a: Plain) => a.smart_folder_icons(), "smart_folder_icons", {}, { "3": "Heart", "12": "Camera" }],
    ["set_smart_folder_icon", (a: Plain) => a.set_smart_folder_icon({ id: 3, icon: "Star" }), "set_smart_folder_icon", { id: 3, icon: "Star" }, null],
    ["set_smart_folder_icon to none", (a: Plain) => a.set_smart_folder_icon({ id: 3, icon: null }), "set_smart_folder_icon", { id: 3, icon: null }, null],
    [
      "similar_groups in a scope",
      (a: Plain) => a.similar_groups({ restrict: [3, 9], similarity: 0.84 }),
      "similar_groups",
      { restrict: [3, 9], similarity: 0.84 },
      groups,
    ],
    [
      "similar_groups over the library",
      (a: Plain) => a.similar_groups({ restrict: null, similarity: 0.8 }),
      "similar_groups",
      { restrict: null, similarity: 0.8 },
      [],
    ],
  ])("%s sends exactly its arguments and hands back the reply", async (_name, call, command, args, reply) => {
    bridge.on(command, () => reply);
    const plain = await loadPlain();
    await expect(call(plain)).resolves.toEqual(reply);
    expect(bridge.named(command)).toEqual([{ name: command, args }]);
  });

  test("rejections pass through unchanged", async () => {
    bridge.on("open_library_file", () => Promise.reject("invalid argument: not a Marlun Studio library"));
    const plain = await loadPlain();
    await expect(plain.open_library_file({ path: "/p/notes.sqlite" })).rejects.toBe("invalid argument: not a Marlun Studio library");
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
    expectTypeOf<ReturnType<Plain["library_files"]>>().resolves.toEqualTypeOf<LibraryFileEntry[]>();
    expectTypeOf<ReturnType<Plain["empty_cache"]>>().resolves.toEqualTypeOf<EmptyCacheReport>();
    expectTypeOf<ReturnType<Plain["similar_groups"]>>().resolves.toEqualTypeOf<DuplicateGroup[]>();
    expectTypeOf<ReturnType<Plain["smart_folder_icons"]>>().resolves.toEqualTypeOf<Record<string, string>>();
    expectTypeOf<ReturnType<Plain["set_smart_folder_icon"]>>().resolves.toBeNull();
    // Never run: the type check reads these.
    const misuse = (c: Api, p: Plain) => {
      // @ts-expect-error the id is a number
      void p.set_smart_folder_icon({ id: "3", icon: "Star" });
      // @ts-expect-error similarity is required
      void c.callCommand("similar_groups", { restrict: null });
      // @ts-expect-error a command without arguments takes none
      void c.callCommand("empty_cache", { all: true });
    };
    expect(misuse).toBeTypeOf("function");
  });
});
