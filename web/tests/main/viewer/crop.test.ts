import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import { dragCrop } from "../../../src/views/main/viewer/CropLayer";
import { cropFileName, dirOf, saveCrop } from "../../../src/views/main/viewer/cropSave";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";

describe("dragging the crop rectangle", () => {
  const r: [number, number, number, number] = [0.2, 0.2, 0.5, 0.5];
  test.each([
    ["move", 0.1, 0.1, [0.3, 0.3, 0.5, 0.5]],
    ["move", 0.9, -0.9, [0.5, 0, 0.5, 0.5]],
    ["e", 0.1, 0, [0.2, 0.2, 0.6, 0.5]],
    ["e", 0.9, 0, [0.2, 0.2, 0.8, 0.5]],
    ["w", -0.5, 0, [0, 0.2, 0.7, 0.5]],
    ["w", 0.6, 0, [0.65, 0.2, 0.05, 0.5]],
    ["s", 0, -0.6, [0.2, 0.2, 0.5, 0.05]],
    ["nw", -0.1, -0.1, [0.1, 0.1, 0.6, 0.6]],
    ["se", 0.5, 0.5, [0.2, 0.2, 0.8, 0.8]],
  ] as const)("%s by %f, %f", (handle, dx, dy, want) => {
    const got = dragCrop(r, handle, dx, dy, 0.05, 0.05);
    got.forEach((v, i) => expect(v).toBeCloseTo(want[i]));
  });
});

describe("crop file names", () => {
  test.each([
    ["/out/photo-crop.jpg", "photo", "photo-crop"],
    ["/out/Photo.JPEG", "photo", "Photo"],
    ["/out/.jpg", "photo", "photo-crop"],
    ["/out/copy.png", "photo", "copy.png"],
  ])("%s gives %s", (chosen, base, want) => {
    expect(cropFileName(chosen, base)).toBe(want);
  });

  test("folders of paths", () => {
    expect(dirOf("/a/b/c.jpg")).toBe("/a/b");
    expect(dirOf("/a/b/")).toBe("/a");
    expect(dirOf("/c.jpg")).toBe("/");
  });
});

describe("saving a crop", () => {
  let bridge: FakeBridge;
  let chosen: string | null;
  const item: ItemRow = {
    id: 4,
    folderId: 1,
    path: "/photos/trip/IMG_4.jpg",
    name: "IMG_4.jpg",
    ext: "jpg",
    size: 1,
    mtimeMs: 1,
    width: 100,
    height: 100,
    rating: 0,
    fileId: "",
    missing: false,
    addedAtMs: 0,
    trashed: false,
    title: null,
  };

  beforeEach(() => {
    setLanguage("en");
    chosen = "/exports/IMG_4-crop.jpg";
    bridge = new FakeBridge();
    const b = bridge.install();
    b.dialog = {
      save: (o) => {
        bridge.calls.push({ name: "save dialog", args: { ...o } });
        return Promise.resolve(chosen);
      },
    };
    bridge.on("list_libraries", () => []);
  });
  afterEach(() => removeBridge());

  test("the dialog proposes the name; a copy into the photo's own folder is refused", async () => {
    chosen = "/photos/trip/IMG_4-crop.jpg";
    const toast = vi.fn();
    expect(await saveCrop(item, [0, 0, 1, 1], toast)).toBe(false);
    expect(bridge.named("save dialog")[0].args.defaultPath).toBe("IMG_4-crop.jpg");
    expect(toast).toHaveBeenCalledWith("Pick another folder: Marlun Studio never writes into the original photo's folder.");
    expect(bridge.named("export_items")).toHaveLength(0);
  });

  test("a cancelled dialog does nothing", async () => {
    chosen = null;
    const toast = vi.fn();
    expect(await saveCrop(item, [0, 0, 1, 1], toast)).toBe(false);
    expect(toast).not.toHaveBeenCalled();
    expect(bridge.named("export_items")).toHaveLength(0);
  });

  test("the default rectangle exports the whole picture; the done event reports it", async () => {
    bridge.on("export_items", () => {
      setTimeout(() => bridge.emit("export-done", { written: 1, skipped: 0, errors: [] }), 0);
      return null;
    });
    const toast = vi.fn();
    expect(await saveCrop({ ...item, title: "Harbour" }, [0, 0, 1, 1], toast)).toBe(true);
    const args = bridge.named("export_items")[0].args;
    expect(args).toMatchObject({
      ids: [4],
      destDir: "/exports",
      rename: null,
      onConflict: "keepBoth",
      options: { format: "jpeg", quality: 95, keepMetadata: true, stripGps: true, fileName: "IMG_4-crop", crop: [0, 0, 1, 1] },
    });
    expect(bridge.named("save dialog")[0].args.defaultPath).toBe("Harbour-crop.jpg");
    expect(toast).toHaveBeenCalledWith("Cropped copy saved: IMG_4-crop.jpg");
  });

  test("nothing written reports the first error", async () => {
    bridge.on("export_items", () => {
      setTimeout(() => bridge.emit("export-done", { written: 0, skipped: 0, errors: ["disk full", "x"] }), 0);
      return null;
    });
    const toast = vi.fn();
    expect(await saveCrop(item, [0.1, 0.1, 0.5, 0.5], toast)).toBe(false);
    expect(toast).toHaveBeenCalledWith("Could not save the cropped copy: disk full");
  });

  test("a refused start is reported instead of waiting for an event that never comes", async () => {
    bridge.on("export_items", () => Promise.reject("dest-in-source"));
    const toast = vi.fn();
    expect(await saveCrop(item, [0, 0, 1, 1], toast)).toBe(false);
    expect(toast).toHaveBeenCalledWith("Could not save the cropped copy: dest-in-source");
    await settle();
    expect(bridge.listeners.get("export-done")?.size ?? 0).toBe(0);
  });

  test("without the done event nothing is started and the failure is shown", async () => {
    const b = window.__MARLUN__!;
    const listen = b.listen.bind(b);
    b.listen = (name, fn) => {
      if (name === "export-done") throw new Error("no events");
      return listen(name, fn);
    };
    bridge.on("export_items", () => null);
    const toast = vi.fn();
    expect(await saveCrop(item, [0, 0, 1, 1], toast)).toBe(false);
    expect(bridge.named("export_items")).toHaveLength(0);
    expect(toast).toHaveBeenCalledWith("Could not save the cropped copy");
  });
});
