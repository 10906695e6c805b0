import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FakeBridge, removeBridge } from "./fakeBridge";

const OPEN = "0123456789abcdef";
const DIALOG = "fedcba9876543210";
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: OPEN, current: true }]).on("trash_items", () => null).on("restore_items", () => null);
});

afterEach(() => removeBridge());

async function load() {
  vi.resetModules();
  const client = await import("../src/api/client");
  const { bindKey } = await import("../src/api/bindKey");
  await client.keyReady();
  return { client, bindKey };
}

const sentKeys = (name: string) => bridge.named(name).map((c) => c.args.lib);

test("a bound client sends the key it was bound to, before and after a library switch", async () => {
  const { client, bindKey } = await load();
  const c = bindKey(DIALOG, ["trash_items", "restore_items"]);
  await c.trash_items({ ids: [1] });
  await client.onLibrarySwitched(() => {});
  bridge.emit("library-switched", { key: "aaaaaaaaaaaaaaaa", name: "Other", path: "/o" });
  await c.restore_items({ ids: [1] });
  expect(bridge.named("trash_items")[0].args).toEqual({ ids: [1], lib: DIALOG });
  expect(sentKeys("restore_items")).toEqual([DIALOG]);
});

test("a key the caller passes after the arguments goes instead of the bound one", async () => {
  const { bindKey } = await load();
  await bindKey(DIALOG, ["trash_items"]).trash_items({ ids: [2] }, "1111111111111111");
  expect(sentKeys("trash_items")).toEqual(["1111111111111111"]);
});

test("bound to no key, each call carries the key of the library open when it is made", async () => {
  const { client, bindKey } = await load();
  const c = bindKey(undefined, ["trash_items"]);
  await c.trash_items({ ids: [3] });
  await client.onLibrarySwitched(() => {});
  bridge.emit("library-switched", { key: "bbbbbbbbbbbbbbbb", name: "Work", path: "/w" });
  await c.trash_items({ ids: [3] });
  expect(sentKeys("trash_items")).toEqual([OPEN, "bbbbbbbbbbbbbbbb"]);
});

test("the client holds the named methods and no others", async () => {
  const { bindKey } = await load();
  expect(Object.keys(bindKey(DIALOG, ["trash_items", "restore_items"])).sort()).toEqual(["restore_items", "trash_items"]);
});
