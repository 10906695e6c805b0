import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { FakeBridge, loadKeyedApi, removeBridge } from "./fakeBridge";

let bridge: FakeBridge;

// The conversion dialog's back end in the shell, loaded once the open library's key has arrived.
async function loadBackend() {
  await loadKeyedApi();
  return (await import("../src/views/main/convert/convertBackend")).shellConvertBackend;
}

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  bridge.on("list_libraries", () => [{ key: "0123456789abcdef", current: true }]);
});

afterEach(() => removeBridge());

describe("batch conversion", () => {
  test.each([
    [{ kind: "app" } as const],
    [{ kind: "beside" } as const],
    [{ kind: "folder", path: "/home/u/Ảnh" } as const],
  ])("start carries the ids, options, destination %j and the library key", async (dest) => {
    bridge.on("convert_start", () => 2);
    const backend = await loadBackend();
    const count = await backend.convert_start({ ids: [4, 9], options: { kind: "compressJpg", quality: 80, maxEdge: 2560 }, dest });
    expect(count).toBe(2);
    expect(bridge.named("convert_start")[0].args).toEqual({
      ids: [4, 9],
      options: { kind: "compressJpg", quality: 80, maxEdge: 2560 },
      dest,
      lib: "0123456789abcdef",
    });
  });

  test("cancel goes without a key; a refused start rejects with its text", async () => {
    bridge.on("convert_cancel", () => null);
    bridge.on("convert_start", () => Promise.reject("busy"));
    const backend = await loadBackend();
    await expect(backend.convert_cancel()).resolves.toBeNull();
    expect(bridge.named("convert_cancel")[0].args).toEqual({});
    await expect(backend.convert_start({ ids: [1], options: { kind: "pngToWebp" }, dest: { kind: "beside" } })).rejects.toBe("busy");
  });

  test("progress and done reach their subscribers until they leave", async () => {
    const backend = await loadBackend();
    const seen: unknown[] = [];
    const stopProgress = await backend.onProgress((p) => seen.push(["progress", p.done, p.current, p.fraction]));
    const stopDone = await backend.onDone((d) => seen.push(["done", d.made, d.failed, d.dir]));
    bridge.emit("convert-progress", { done: 1, total: 3, current: "a.png", fraction: 0.5 });
    bridge.emit("convert-done", {
      ids: [7],
      made: 1,
      failed: [{ name: "b.png", error: "decode: png → webp: bad" }],
      skipped: 1,
      cancelled: false,
      bytesBefore: 10,
      bytesAfter: 5,
      dir: null,
      error: null,
    });
    stopProgress();
    stopDone();
    bridge.emit("convert-progress", { done: 3, total: 3, current: "", fraction: 0 });
    expect(seen).toEqual([
      ["progress", 1, "a.png", 0.5],
      ["done", 1, [{ name: "b.png", error: "decode: png → webp: bad" }], null],
    ]);
  });
});
