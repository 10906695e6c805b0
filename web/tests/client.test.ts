import { afterEach, beforeEach, describe, expect, expectTypeOf, test, vi } from "vitest";
import type { Commands, CollectStatus } from "../src/api/generated/commands";
import { FakeBridge, removeBridge, settle } from "./fakeBridge";
import { deferred } from "./deferred";
import type { PluginApi } from "../src/views/main/model/pluginController";

type ClientModules = {
  client: typeof import("../src/api/client");
  api: typeof import("../src/api");
  keyed: typeof import("../src/api/generated/keyed");
  plain: typeof import("../src/api/generated/plain");
};

async function loadClient(): Promise<ClientModules> {
  vi.resetModules();
  const client = await import("../src/api/client");
  const api = await import("../src/api");
  const keyed = await import("../src/api/generated/keyed");
  const plain = await import("../src/api/generated/plain");
  return { client, api, keyed, plain };
}

const libs = (key: string) => [
  { key: "other0000000000aa", current: false },
  { key, current: true },
];

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("touch_viewed", () => ({ ok: true }));
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("library key learning", () => {
  test("keyed call made before the learning answer carries the learned key", async () => {
    const answer = deferred<unknown>();
    bridge.on("list_libraries", () => answer.promise);
    const { keyed } = await loadClient();
    expect(bridge.calls[0]).toEqual({ name: "list_libraries", args: { lib: "" } });

    const pending = keyed.touch_viewed({ id: 7 });
    await settle();
    expect(bridge.named("touch_viewed")).toHaveLength(0);

    answer.resolve(libs("0123456789abcdef"));
    await pending;
    expect(bridge.named("touch_viewed")[0].args).toEqual({ id: 7, lib: "0123456789abcdef" });
  });

  test("once the key is known a keyed call goes out in the same task, with the key", async () => {
    bridge.on("list_libraries", () => libs("0123456789abcdef"));
    const { client, keyed } = await loadClient();
    await client.keyReady();
    void keyed.touch_viewed({ id: 7 });
    expect(bridge.named("touch_viewed").map((c) => c.args)).toEqual([{ id: 7, lib: "0123456789abcdef" }]);
  });

  test("list_libraries goes out at once, without a key: it reads no library", async () => {
    const answer = deferred<unknown>();
    bridge.on("list_libraries", () => answer.promise);
    const { plain } = await loadClient();
    void plain.list_libraries();
    await settle();
    expect(bridge.named("list_libraries")).toHaveLength(2);
    expect(bridge.named("list_libraries")[1].args).toEqual({});
    answer.resolve([]);
  });

  test("no current library gives an empty key without retrying", async () => {
    vi.useFakeTimers();
    bridge.on("list_libraries", () => [{ key: "aaaaaaaaaaaaaaaa", current: false }]);
    const { client } = await loadClient();
    await client.keyReady();
    expect(client.getLibraryKey()).toBe("");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.named("list_libraries")).toHaveLength(1);
  });

  test("a failed learning call is retried with growing delays until it succeeds", async () => {
    vi.useFakeTimers();
    let failures = 3;
    bridge.on("list_libraries", () => (failures-- > 0 ? Promise.reject("boom") : libs("feedfacefeedface")));
    const { client } = await loadClient();
    await settle();
    expect(bridge.named("list_libraries")).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(499);
    expect(bridge.named("list_libraries")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.named("list_libraries")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(999);
    expect(bridge.named("list_libraries")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.named("list_libraries")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect(bridge.named("list_libraries")).toHaveLength(4);
    expect(client.getLibraryKey()).toBe("feedfacefeedface");

    await vi.advanceTimersByTimeAsync(120_000);
    expect(bridge.named("list_libraries")).toHaveLength(4);
  });

  test("the back-off delay stops growing at its cap", async () => {
    vi.useFakeTimers();
    bridge.on("list_libraries", () => Promise.reject("down"));
    await loadClient();
    await settle();
    // 0.5 + 1 + 2 + 4 + 8 s, then every 8 s.
    await vi.advanceTimersByTimeAsync(15_500);
    expect(bridge.named("list_libraries")).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(bridge.named("list_libraries")).toHaveLength(7);
  });

  test("a keyed call after a failed learning call brings the retry forward and gets the key", async () => {
    vi.useFakeTimers();
    let fail = true;
    bridge.on("list_libraries", () => (fail ? Promise.reject("boom") : libs("1111222233334444")));
    const { keyed } = await loadClient();
    await settle();
    fail = false;
    await keyed.touch_viewed({ id: 3 });
    expect(bridge.named("list_libraries")).toHaveLength(2);
    expect(bridge.named("touch_viewed")[0].args.lib).toBe("1111222233334444");
  });

  test("while the back end keeps failing, keyed calls still go out", async () => {
    vi.useFakeTimers();
    bridge.on("list_libraries", () => Promise.reject("boom"));
    const { keyed } = await loadClient();
    await expect(keyed.touch_viewed({ id: 1 })).resolves.toEqual({ ok: true });
    expect(bridge.named("touch_viewed")[0].args.lib).toBe("");
  });

  test("library-switched sets the key before the subscriber runs and stops retrying", async () => {
    vi.useFakeTimers();
    bridge.on("list_libraries", () => Promise.reject("boom"));
    const { api, client, keyed } = await loadClient();
    await settle();
    const seen: string[] = [];
    const oldUrl = api.thumbUrl(5, 256, 9);
    const stop = await api.onLibrarySwitched(() => seen.push(client.getLibraryKey()));
    bridge.emit("library-switched", { key: "abcdabcdabcdabcd", name: "B" });
    expect(seen).toEqual(["abcdabcdabcdabcd"]);
    await keyed.touch_viewed({ id: 2 });
    expect(bridge.named("touch_viewed")[0].args.lib).toBe("abcdabcdabcdabcd");
    expect(api.thumbUrl(5, 256, 9)).toBe("http://thumb.localhost/5?s=256&v=9&l=abcdabcdabcdabcd");
    expect(oldUrl).toBe("http://thumb.localhost/5?s=256&v=9&l=");
    const before = bridge.named("list_libraries").length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.named("list_libraries")).toHaveLength(before);
    stop();
  });

  test("a late learning answer does not overwrite a key from a switch", async () => {
    const answer = deferred<unknown>();
    bridge.on("list_libraries", () => answer.promise);
    const { api, client } = await loadClient();
    await api.onLibrarySwitched(() => {});
    bridge.emit("library-switched", { key: "newnewnewnewnew0" });
    answer.resolve(libs("oldoldoldoldold0"));
    await settle();
    expect(client.getLibraryKey()).toBe("newnewnewnewnew0");
  });

  test("the open library's name comes with its key, follows a switch, and is unknown where neither told it", async () => {
    const answer = deferred<unknown>();
    bridge.on("list_libraries", () => answer.promise);
    const { api, client } = await loadClient();
    expect(client.getLibraryName()).toBeNull();
    answer.resolve([
      { key: "other0000000000aa", current: false, name: "Other" },
      { key: "0123456789abcdef", current: true, name: "Home" },
    ]);
    await client.keyReady();
    expect(client.getLibraryName()).toBe("Home");
    await api.onLibrarySwitched(() => {});
    bridge.emit("library-switched", { key: "abcdabcdabcdabcd", name: "Trip" });
    expect(client.getLibraryName()).toBe("Trip");
    // A switch that names no library leaves no stale name behind.
    bridge.emit("library-switched", { key: "bbbbbbbbbbbbbbbb" });
    expect(client.getLibraryName()).toBeNull();
  });
});

describe("routes and arguments", () => {
  beforeEach(() => {
    bridge.on("list_libraries", () => libs("0000111122223333"));
  });

  test("keyed route overwrites a caller's lib and puts it last; plain route sends no lib", async () => {
    bridge.on("x", () => null).on("proof_status", () => null);
    const { client, plain } = await loadClient();
    await client.callWithLib("x", { lib: "forged", a: 1 });
    expect(bridge.named("x")[0].args).toEqual({ a: 1, lib: "0000111122223333" });
    expect(Object.keys(bridge.named("x")[0].args)).toEqual(["a", "lib"]);
    await plain.proof_status();
    expect(bridge.named("proof_status")[0].args).toEqual({});
  });

  test("rejections pass through unchanged", async () => {
    bridge.on("trash_items", () => Promise.reject("Kho ảnh vừa đổi, thao tác bị huỷ"));
    const { keyed } = await loadClient();
    await expect(keyed.trash_items({ ids: [1] })).rejects.toBe("Kho ảnh vừa đổi, thao tác bị huỷ");
  });

  test("the inspector's plugin panel sends its bounds as flat fields beside the plugin's id", async () => {
    bridge.on("set_inspector_plugin_bounds", () => null);
    const { api } = await loadClient();
    await api.setInspectorPluginBounds("p", { x: 1, y: 2, w: 3, h: 4, visible: true });
    expect(bridge.named("set_inspector_plugin_bounds")).toEqual([
      { name: "set_inspector_plugin_bounds", args: { pluginId: "p", x: 1, y: 2, w: 3, h: 4, visible: true } },
    ]);
  });

  // The plugin controller's commands as the main window binds them.
  test.each<[string, (a: PluginApi) => Promise<unknown>, Record<string, unknown>]>([
    ["run_plugin", (a) => a.run_plugin({ id: "geo" }), { id: "geo" }],
    ["stop_plugin", (a) => a.stop_plugin({ id: "geo" }), { id: "geo" }],
    ["plugin_selection_changed", (a) => a.plugin_selection_changed({ ids: [3, 1] }), { ids: [3, 1] }],
    ["set_plugin_pinned", (a) => a.set_plugin_pinned({ id: "geo", pinned: true }), { id: "geo", pinned: true }],
    ["commit_plugin_install", (a) => a.commit_plugin_install({ stagingId: "s1", grant: true }), { stagingId: "s1", grant: true }],
  ])("the window's %s sends exactly its arguments, without a key", async (command, call, args) => {
    bridge.on(command, () => null);
    await loadClient();
    const { shellPluginApi } = await import("../src/views/main/model/usePlugins");
    await call(shellPluginApi);
    expect(bridge.named(command)).toEqual([{ name: command, args }]);
  });

  test("the finals' evidence shows the reply's bytes as they came, as a JPEG blob, under the dialog's key", async () => {
    expectTypeOf<Commands["proof_final_evidence"]["reply"]>().toEqualTypeOf<ArrayBuffer>();
    // Every byte value: a text or Base64 form of them would not come back whole.
    const sent = Uint8Array.from({ length: 512 }, (_v, i) => (i === 0 ? 0xff : i === 1 ? 0xd8 : i % 256));
    bridge.on("proof_final_evidence", () => sent.slice().buffer);
    await loadClient();
    const { finalsClient } = await import("../src/views/main/proofBoard/finalsClient");
    const blob = await finalsClient("abababababababab").evidence(1, "p", 2);
    expect(blob.type).toBe("image/jpeg");
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(sent);
    expect(bridge.named("proof_final_evidence")[0].args).toEqual({ albumId: 1, photoId: "p", version: 2, lib: "abababababababab" });
  });

});

describe("declared commands", () => {
  beforeEach(() => {
    bridge.on("list_libraries", () => libs("4444555566667777"));
  });

  const status = { port: 8123, folderId: 4, downloadDir: "/d" };
  test.each([
    ["collect_status", (m: ClientModules) => m.plain.collect_status(), "collect_status", {}, status],
    [
      "set_collect_dir",
      (m: ClientModules) => m.keyed.set_collect_dir({ folderId: 4 }),
      "set_collect_dir",
      { folderId: 4, lib: "4444555566667777" },
      null,
    ],
    [
      "set_collect_dir to none",
      (m: ClientModules) => m.keyed.set_collect_dir({ folderId: null }),
      "set_collect_dir",
      { folderId: null, lib: "4444555566667777" },
      null,
    ],
    ["revoke_collect_tokens", (m: ClientModules) => m.plain.revoke_collect_tokens(), "revoke_collect_tokens", {}, null],
    [
      "plain route, arguments left out",
      (m: ClientModules) => m.client.callCommand("collect_status"),
      "collect_status",
      {},
      status,
    ],
    [
      "plain route with arguments",
      (m: ClientModules) => m.client.callCommand("ingest_cancel", { root: "/media/u/EOS" }),
      "ingest_cancel",
      { root: "/media/u/EOS" },
      null,
    ],
  ])("%s sends exactly its arguments and hands back the reply", async (_name, call, command, args, reply) => {
    bridge.on(command, () => reply);
    const modules = await loadClient();
    await expect(call(modules)).resolves.toEqual(reply);
    expect(bridge.named(command)).toEqual([{ name: command, args }]);
  });

  test("a keyed call waits for the key like any other", async () => {
    const answer = deferred<unknown>();
    bridge.on("list_libraries", () => answer.promise).on("set_collect_dir", () => null);
    const { keyed } = await loadClient();
    const pending = keyed.set_collect_dir({ folderId: 4 });
    await settle();
    expect(bridge.named("set_collect_dir")).toHaveLength(0);
    answer.resolve(libs("8888999900001111"));
    await pending;
    expect(bridge.named("set_collect_dir")[0].args).toEqual({ folderId: 4, lib: "8888999900001111" });
  });

  test("arguments and replies have the declared types", () => {
    type Api = typeof import("../src/api");
    type Plain = typeof import("../src/api/generated/plain");
    expectTypeOf<ReturnType<Plain["collect_status"]>>().resolves.toEqualTypeOf<CollectStatus>();
    expectTypeOf<ReturnType<Plain["revoke_collect_tokens"]>>().resolves.toBeNull();
    // Never run: the type check reads these.
    const misuse = (c: Api) => {
      // @ts-expect-error folderId is a number or null
      void c.callCommandWithLib("set_collect_dir", { folderId: "4" });
      // @ts-expect-error only declared commands have typed routes
      void c.callCommand("no_such_command");
      // @ts-expect-error a command without arguments takes none
      void c.callCommand("collect_status", { port: 1 });
      // @ts-expect-error a command that reads whichever library is open is sent no key
      void c.callCommandWithLib("list_tags");
      // @ts-expect-error a command that checks the key always goes with one
      void c.callCommand("set_rating", { id: 1, rating: 3 });
    };
    expect(misuse).toBeTypeOf("function");
  });
});

describe("generated methods", () => {
  // Each method called with its arguments left to the test: what goes out is
  // the command's own name, with the key exactly when its row checks it.
  type Method = (args?: Record<string, unknown>, key?: string) => Promise<unknown>;
  const sends = async (module: Record<string, unknown>) => {
    const out = new Map<string, Record<string, unknown>>();
    for (const [name, method] of Object.entries(module)) {
      bridge.on(name, () => null);
      await (method as Method)({ a: 1 });
      const call = bridge.named(name);
      expect(call, name).toHaveLength(1);
      out.set(name, call[0].args);
    }
    return out;
  };

  test("a keyed method sends the open library's key, or the one it is given; a plain one sends none", async () => {
    bridge.on("list_libraries", () => libs("1212343456567878"));
    const { client } = await loadClient();
    await client.keyReady();
    bridge.calls = [];
    const keyed = await sends(await import("../src/api/generated/keyed"));
    const plain = await sends(await import("../src/api/generated/plain"));
    expect(keyed.size).toBeGreaterThan(0);
    expect(plain.size).toBeGreaterThan(0);
    for (const [name, args] of keyed) expect(args, name).toEqual({ a: 1, lib: "1212343456567878" });
    for (const [name, args] of plain) expect(args, name).toEqual({ a: 1 });
    expect([...keyed.keys()].filter((k) => plain.has(k))).toEqual([]);

    const { set_rating } = await import("../src/api/generated/keyed");
    bridge.calls = [];
    await set_rating({ id: 1, rating: 3 }, "0000000000000000");
    expect(bridge.calls).toEqual([{ name: "set_rating", args: { id: 1, rating: 3, lib: "0000000000000000" } }]);
  });
});

describe("URLs, sizes and events", () => {
  beforeEach(() => {
    bridge.on("list_libraries", () => libs("a/b c"));
  });

  test("builders percent-encode the key they read at build time", async () => {
    const { api, client } = await loadClient();
    await client.keyReady();
    expect(api.previewUrl(9, 2560, 0)).toBe("http://preview.localhost/9?s=2560&v=0&l=a%2Fb%20c");
    expect(api.mediaUrl(9, 12)).toBe("http://media.localhost/9?v=12&l=a%2Fb%20c");
    expect(api.mediaStreamUrl(9, 12)).toBe("http://stream.localhost/9?v=12&l=a%2Fb%20c");
    expect(api.fontSource(9, 12)).toBe('url("http://media.localhost/9?v=12&l=a%2Fb%20c")');
  });

  test("without the shell's bridge, players fall back to the media scheme", async () => {
    const { convertFileSrc } = await import("../src/shell/bridge");
    removeBridge();
    expect(convertFileSrc("9", "stream")).toBe("media://localhost/9");
    expect(convertFileSrc("9", "thumb")).toBe("thumb://localhost/9");
  });

  test.each([
    [100, 256],
    [256, 256],
    [300, 512],
    [512, 512],
    [1500, 1024],
  ])("thumbnail wanted %i asks %i", async (wanted, size) => {
    const { api } = await loadClient();
    expect(api.thumbSize(wanted)).toBe(size);
  });

  test("preview sizes are rounded and clamped, buckets go up", async () => {
    const { api } = await loadClient();
    expect(api.previewSize(100)).toBe(512);
    expect(api.previewSize(10000)).toBe(8192);
    expect(api.previewSize(1000.4)).toBe(1000);
    expect([2000, 2560, 2561, 4097].map(api.previewBucket)).toEqual([2560, 2560, 4096, 8192]);
  });

  test("menu zoom gives only -1 or 1; one disposer ends undo and redo", async () => {
    const { api } = await loadClient();
    const zooms: number[] = [];
    await api.onMenuZoom((d) => zooms.push(d));
    bridge.emit("menu-zoom", -5);
    bridge.emit("menu-zoom", 0.2);
    bridge.emit("menu-zoom", 0);
    expect(zooms).toEqual([-1, 1, 1]);

    const undo: boolean[] = [];
    const stop = await api.onMenuUndo((redo) => undo.push(redo));
    bridge.emit("menu-undo", null);
    bridge.emit("menu-redo", null);
    stop();
    bridge.emit("menu-undo", null);
    expect(undo).toEqual([false, true]);
  });

  test("detail-changed hands over the ids; library-changed no payload", async () => {
    const { api } = await loadClient();
    const got: unknown[] = [];
    await api.onDetailChanged((ids) => got.push(ids));
    await api.onLibraryChanged((...a: unknown[]) => got.push(a.length));
    bridge.emit("detail-changed", { ids: [3, 4] });
    bridge.emit("library-changed", { anything: 1 });
    expect(got).toEqual([[3, 4], 0]);
  });
});
