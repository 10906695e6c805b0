import { afterEach, beforeEach, expect, expectTypeOf, test, vi } from "vitest";
import type { FolderLockRow } from "../src/api/generated/commands";
import { FakeBridge, removeBridge } from "./fakeBridge";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: "0123456789abcdef", current: true }]);
});

afterEach(() => {
  removeBridge();
});

// The generated methods the sidebar's lock dialogs call.
async function loadApi() {
  vi.resetModules();
  return import("../src/api/generated/plain");
}

test("folder-lock calls act on the open library and carry no key", async () => {
  const api = await loadApi();
  for (const name of ["vfolder_lock_set", "vfolder_lock_remove", "vfolder_unlock", "vfolder_lock_now"])
    bridge.on(name, () => null);
  bridge.on("vfolder_locks", () => [{ vfolderId: 4, hint: "", unlocked: false }]);

  const rows = await api.vfolder_locks();
  expectTypeOf(rows).toEqualTypeOf<FolderLockRow[]>();
  expect(rows).toEqual([{ vfolderId: 4, hint: "", unlocked: false }]);
  await api.vfolder_lock_set({ id: 4, password: "new", hint: "hint", old: null });
  await api.vfolder_lock_set({ id: 4, password: "newer", hint: "", old: "new" });
  await api.vfolder_lock_remove({ id: 4, password: "newer" });
  await api.vfolder_unlock({ id: 4, password: "pw" });
  await api.vfolder_lock_now({ id: 4 });

  expect(bridge.calls.filter((c) => c.name !== "list_libraries")).toEqual([
    { name: "vfolder_locks", args: {} },
    { name: "vfolder_lock_set", args: { id: 4, password: "new", hint: "hint", old: null } },
    { name: "vfolder_lock_set", args: { id: 4, password: "newer", hint: "", old: "new" } },
    { name: "vfolder_lock_remove", args: { id: 4, password: "newer" } },
    { name: "vfolder_unlock", args: { id: 4, password: "pw" } },
    { name: "vfolder_lock_now", args: { id: 4 } },
  ]);
});

test("a refusal reaches the caller as the back end's word", async () => {
  const api = await loadApi();
  bridge.on("vfolder_unlock", () => Promise.reject("wrong"));
  await expect(api.vfolder_unlock({ id: 4, password: "guess" })).rejects.toBe("wrong");
});
