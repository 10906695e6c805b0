import { describe, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import type { MenuItem } from "../../../src/views/main/common/ContextMenu";
import type { Location } from "../../../src/views/main/model/location";
import { buildItemMenu, nameOf, pinLink, subPathOf, webUrl } from "../../../src/views/main/controller/itemMenu";
import type { MainController } from "../../../src/views/main/controller/useMainController";
import { translate } from "../../../src/i18n";
import { shortcutCaption } from "../../../src/views/main/model/shortcuts";
import { row } from "../model/rows";
import { itemListFromRows } from "../../../src/views/main/model/itemList";
import { plugin } from "../plugins/fixtures";

describe("helpers", () => {
  test.each([
    ["https://example.com/a.jpg", "https://example.com/a.jpg"],
    [" http://x.org/p ", "http://x.org/p"],
    ["ftp://x.org/p", null],
    ["javascript:alert(1)", null],
    ["", null],
    [null, null],
  ])("web URL of %j", (url, want) => {
    expect(webUrl(url)).toBe(want);
  });

  test.each([
    [["see https://www.pinterest.com/pin/123456/ here"], "https://www.pinterest.com/pin/123456/"],
    [["", "note: https://de.pinterest.de/pin/98765"], "https://de.pinterest.de/pin/98765"],
    [["https://pinterest.co.uk/pin/42/"], "https://pinterest.co.uk/pin/42/"],
    [["https://pin.it/AbC12"], "https://pin.it/AbC12"],
    [["https://www.pinterest.com/ideas/"], null],
    [["https://notpinterest.example.com/pin/1"], null],
  ])("pin link in %j", (texts, want) => {
    expect(pinLink(...texts)).toBe(want);
  });

  test.each([
    ["/photos", "/photos/a.jpg", ""],
    ["/photos/", "/photos/2024/trip/a.jpg", "2024/trip"],
    ["/photos", "/photosets/a.jpg", null],
    ["/photos", "/other/a.jpg", null],
  ])("sub path of %s for %s", (folder, path, want) => {
    expect(subPathOf(folder, path)).toBe(want);
  });

  test("names", () => {
    expect(nameOf({ name: "IMG_1.final.jpg", title: null })).toBe("IMG_1.final");
    expect(nameOf({ name: "noext", title: "" })).toBe("noext");
    expect(nameOf({ name: "a.jpg", title: "Sunset" })).toBe("Sunset");
  });
});

function fakeController(location: Location, rows: ItemRow[], over: Partial<MainController> = {}): MainController {
  const byId = new Map(rows.map((r) => [r.id, r]));
  return {
    location,
    rowOf: (id: number) => byId.get(id) ?? null,
    list: { items: itemListFromRows(rows) },
    pin: vi.fn(),
    openCompare: vi.fn(),
    openCull: vi.fn(),
    openPresentation: vi.fn(),
    sidebar: { folders: [], vfolders: [{ id: 7, name: "Picks" }], smartFolders: [], counts: null, tagInfos: [], tagGroups: [], quickAccess: [], notedIds: new Set() },
    lastVFolder: null,
    copiedTags: [],
    outsideEditors: [],
    toasts: { toasts: [], show: vi.fn(), showError: vi.fn(), dismiss: vi.fn() },
    restore: vi.fn(),
    trash: vi.fn(),
    removeFromVFolder: vi.fn(),
    addToVFolder: vi.fn(),
    dialogs: { convertVideo: false, openExport: vi.fn(), openConvert: vi.fn(), openDevelop: vi.fn() },
    otherLibraries: [],
    openPeriphery: vi.fn(),
    copyFiles: vi.fn(),
    copyPaths: vi.fn(),
    copyFolderPaths: vi.fn(),
    plugins: { getState: () => ({ plugins: [] }), run: vi.fn() },
    ...over,
  } as unknown as MainController;
}

const labels = (items: MenuItem[]) => items.filter((i) => !i.sep).map((i) => i.label);
const entry = (items: MenuItem[], key: string) => items.find((i) => i.label === translate(key));

describe("item menu", () => {
  test.each([
    [[], [translate("ol.none")]],
    [[{ key: "k2", name: "Wedding", path: "/libs/wedding.sqlite", current: false }], ["Wedding"]],
  ])("Add to Other Library offers the other libraries %j and opens the dialog for the targets", (others, names) => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)], { otherLibraries: others });
    const add = entry(buildItemMenu(c, [1, 2], null, []), "m.addOtherLib");
    expect(add?.items?.map((i) => i.label)).toEqual(names);
    if (others.length === 0) return expect(add?.items?.[0].disabled).toBe(true);
    add?.items?.[0].onClick?.();
    expect(c.openPeriphery).toHaveBeenCalledWith({ kind: "otherLib", req: { lib: others[0], scope: { kind: "items", ids: [1, 2] }, name: "2" } });
  });

  test("Copy puts the targets' files on the clipboard, Copy File Path their paths, Folder path their folders; no Share", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const items = buildItemMenu(c, [1, 2], null, []);
    const copy = entry(items, "m.copyFile");
    expect([copy?.shortcut, copy?.disabled]).toEqual([shortcutCaption("item.copyFile"), false]);
    expect(copy?.shortcut).toBe("Ctrl+C");
    copy?.onClick?.();
    expect(c.copyFiles).toHaveBeenCalledWith([1, 2]);
    // Copy sits right before Copy File Path, as the menu lists them.
    expect(labels(items).indexOf(translate("m.copyPath"))).toBe(labels(items).indexOf(translate("m.copyFile")) + 1);
    entry(items, "m.copyPath")?.onClick?.();
    expect(c.copyPaths).toHaveBeenCalledWith([1, 2]);
    const folderPath = entry(items, "m.copyMore")?.items?.find((i) => i.label === translate("m.copyFolderPath"));
    expect(folderPath?.shortcut).toBe("Ctrl+Alt+Shift+C");
    folderPath?.onClick?.();
    expect(c.copyFolderPaths).toHaveBeenCalledWith([1, 2]);
    expect(entry(items, "m.share")).toBeUndefined();
    expect(entry(buildItemMenu(c, [], null, []), "m.copyFile")?.disabled).toBe(true);
  });

  test("the trash offers no Add to Other Library", () => {
    const others = [{ key: "k2", name: "Wedding", path: "/libs/wedding.sqlite", current: false }];
    const trash = buildItemMenu(fakeController({ kind: "system", key: "trash" }, [row(1)], { otherLibraries: others }), [1], null, []);
    expect(entry(trash, "m.addOtherLib")).toBeUndefined();
    const all = buildItemMenu(fakeController({ kind: "all" }, [row(1)], { otherLibraries: others }), [1], null, []);
    expect(entry(all, "m.addOtherLib")).toBeDefined();
  });

  test("in the trash: Restore first, Permanently Delete disabled, no Move to Trash", () => {
    const c = fakeController({ kind: "system", key: "trash" }, [row(1)]);
    const items = buildItemMenu(c, [1], null, []);
    expect(labels(items)[0]).toBe(translate("m.restore"));
    expect(entry(items, "m.deleteForever")?.disabled).toBe(true);
    expect(entry(items, "m.trash")).toBeUndefined();
    entry(items, "m.restore")?.onClick?.();
    expect(c.restore).toHaveBeenCalledWith([1]);
  });

  test.each([
    [[1], true],
    [[1, 2], false],
    [[1, 2, 3, 4], false],
    [[1, 2, 3, 4, 5], true],
  ])("targets %j: pin offered, compare disabled: %s", (ids, compareOff) => {
    const c = fakeController({ kind: "all" }, ids.map((id) => row(id)));
    const items = buildItemMenu(c, ids, null, []);
    expect(entry(items, "pin.menu")?.disabled).toBe(false);
    entry(items, "pin.menu")?.onClick?.();
    expect(c.pin).toHaveBeenCalledWith(ids);
    const compare = entry(items, "m.compare");
    expect(compare?.disabled).toBe(compareOff);
    expect(compare?.title).toBe(compareOff ? translate("app.select24Photos") : undefined);
    entry(items, "m.presentation")?.onClick?.();
    expect(c.openPresentation).toHaveBeenCalled();
  });

  test("in a virtual folder: Remove from this Folder acts on that folder", () => {
    const c = fakeController({ kind: "vfolder", id: 7 }, [row(1), row(2)]);
    const items = buildItemMenu(c, [1, 2], null, []);
    entry(items, "m.removeFromThis")?.onClick?.();
    expect(c.removeFromVFolder).toHaveBeenCalledWith(7, [1, 2]);
    entry(items, "m.trash")?.onClick?.();
    expect(c.trash).toHaveBeenCalledWith([1, 2]);
  });

  test("several targets: bulk rename disabled, a new folder with them offered", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const items = buildItemMenu(c, [1, 2], null, []);
    expect(labels(items)).toContain(translate("m.newFolderSel", { n: "2" }));
    const rename = items.find((i) => i.label === translate("m.renameN", { n: "2" }));
    expect(rename?.disabled).toBe(true);
    expect(entry(items, "m.removeFromThis")).toBeUndefined();
    expect(entry(items, "m.reverseSearch")).toBeUndefined();
  });

  test("paste tags waits for copied tags; the last folder needs to exist", () => {
    const without = buildItemMenu(fakeController({ kind: "all" }, [row(1)]), [1], null, []);
    expect(entry(without, "m.pasteTags")?.disabled).toBe(true);
    expect(entry(without, "m.addLast")?.disabled).toBe(true);
    const c = fakeController({ kind: "all" }, [row(1)], { copiedTags: ["sea"], lastVFolder: 7 });
    const withTags = buildItemMenu(c, [1], null, []);
    expect(entry(withTags, "m.pasteTags")?.disabled).toBe(false);
    const last = entry(withTags, "m.addLast");
    expect(last?.title).toBe("Picks");
    last?.onClick?.();
    expect(c.addToVFolder).toHaveBeenCalledWith(7, [1], "Picks");
  });

  test("open with: loading, none, or the apps with the default marked", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    const sub = (apps: Parameters<typeof buildItemMenu>[3]) => entry(buildItemMenu(c, [1], null, apps), "m.openWith")?.items ?? [];
    expect(sub(undefined).map((i) => i.label)).toEqual([translate("m.loading")]);
    const probed = fakeController({ kind: "all" }, [row(1)], { outsideEditors: ["photoshop"] });
    expect(entry(buildItemMenu(probed, [1], null, undefined), "m.openWith")?.items?.map((i) => i.label)).toEqual(["Adobe Photoshop"]);
    expect(sub([]).map((i) => i.label)).toEqual([translate("m.noApps")]);
    expect(sub([{ name: "Viewer", path: "/usr/share/applications/v.desktop", isDefault: true }]).map((i) => i.label)).toEqual([
      translate("m.openWithDefault", { name: "Viewer" }),
    ]);
  });

  test("reverse search needs a web URL", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    const detail = (url: string) => ({ item: row(1), note: "", url, tags: [], vfolders: [], palette: [], exif: {} }) as never;
    const google = (url: string) => entry(buildItemMenu(c, [1], detail(url), []), "m.reverseSearch")?.items?.[0];
    expect(google("")?.disabled).toBe(true);
    expect(google("https://example.com/a b.jpg")?.disabled).toBe(false);
  });

  test("combine and duplicate are refused with the reason", () => {
    const items = buildItemMenu(fakeController({ kind: "all" }, [row(1)]), [1], null, []);
    for (const k of ["m.combine", "m.duplicate2"]) {
      expect(entry(items, k)?.disabled).toBe(true);
      expect(entry(items, k)?.title).toBe(translate("m.rule1Reason"));
    }
  });

  test("export: the package is refused, the two dialogs open for the targets", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const sub = entry(buildItemMenu(c, [1, 2], null, []), "m.exportMenu")?.items ?? [];
    expect(sub.map((i) => [i.label, i.disabled ?? false])).toEqual([
      [translate("m.exportPack2"), true],
      [translate("m.exportComputer2"), false],
      [translate("m.exportFormat"), false],
    ]);
    sub[1].onClick?.();
    sub[2].onClick?.();
    expect(c.dialogs.openExport).toHaveBeenNthCalledWith(1, [1, 2], "computer");
    expect(c.dialogs.openExport).toHaveBeenNthCalledWith(2, [1, 2], "format");
  });

  test.each([
    [false, true, translate("cv.videoMacOnly")],
    [true, false, undefined],
  ])("convert: each kind needs its files; MOV → MP4 with video %s disabled %s", (video, movOff, movTitle) => {
    const heic = row(1, { ext: "HEIC" });
    const mov = row(2, { ext: "mov" });
    const c = fakeController({ kind: "all" }, [heic, mov]);
    c.dialogs.convertVideo = video;
    const sub = entry(buildItemMenu(c, [1, 2], null, []), "cv.menu")?.items ?? [];
    expect(sub.map((i) => i.label)).toEqual(["cv.heicToJpg", "cv.pngToWebp", "cv.movToMp4", "cv.compressJpg"].map((k) => translate(k)));
    expect(sub.map((i) => i.disabled)).toEqual([false, true, movOff, true]);
    expect(sub[1].title).toBe(translate("cv.noneOfKind", { fmt: "PNG" }));
    expect(sub[3].title).toBe(translate("cv.noneOfKind", { fmt: "JPG" }));
    expect(sub[2].title).toBe(movTitle);
    sub[0].onClick?.();
    expect(c.dialogs.openConvert).toHaveBeenCalledWith("heicToJpg", [heic, mov]);
    const trash = buildItemMenu(fakeController({ kind: "system", key: "trash" }, [heic]), [1], null, []);
    expect(entry(trash, "cv.menu")).toBeUndefined();
  });

  test("colour settings: one target with settings opens the export, else the entry says why", () => {
    const settings = { source: "Lightroom" as const, origin: null, groups: [] };
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const dev = (ids: number[], s: typeof settings | null | undefined) => entry(buildItemMenu(c, ids, null, [], s), "dev.menu");
    expect(dev([1], null)).toMatchObject({ disabled: true, title: translate("dev.menuNone") });
    expect(dev([1], undefined)).toMatchObject({ disabled: true, title: translate("m.loading") });
    expect(dev([1, 2], settings)).toMatchObject({ disabled: true, title: translate("dev.menuNone") });
    const ok = dev([1], settings);
    expect(ok?.disabled).toBe(false);
    ok?.onClick?.();
    expect(c.dialogs.openDevelop).toHaveBeenCalledWith(row(1), settings);
  });
});

describe("Upload to Google Drive…", () => {
  const at = (path: string, id = 1) => ({ ...row(id), path });
  test.each<[string, Location, string, string]>([
    ["a folder takes its title", { kind: "folder", id: 3 }, "/p/Wedding/day 1/a.jpg", "Wedding"],
    ["a virtual folder takes its title", { kind: "vfolder", id: 7 }, "/p/x/a.jpg", "Wedding"],
    ["a tag takes its title", { kind: "tag", name: "Wedding" }, "/p/x/a.jpg", "Wedding"],
    ["elsewhere the first item's folder name", { kind: "all" }, "/p/Lan & Minh/a.jpg", "Lan & Minh"],
    ["a file at the root falls back to the title", { kind: "all" }, "/a.jpg", "Wedding"],
  ])("%s", (_, loc, path, name) => {
    const drive = vi.fn();
    const c = fakeController(loc, [at(path), at("/q/other/b.jpg", 2)], { title: "Wedding" });
    const item = entry(buildItemMenu(c, [1, 2], null, [], undefined, drive), "drive.menu");
    item?.onClick?.();
    expect(drive).toHaveBeenCalledWith({ ids: [1, 2], name });
  });

  test("absent without an opener, disabled without targets", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    expect(entry(buildItemMenu(c, [1], null, []), "drive.menu")).toBeUndefined();
    expect(entry(buildItemMenu(c, [], null, [], undefined, vi.fn()), "drive.menu")?.disabled).toBe(true);
  });
});

describe("Send finished photos for review…", () => {
  test.each<[string, { albumId: number; albumTitle: string } | null | undefined, string | undefined, boolean]>([
    ["while the album is asked", undefined, "final.menuChecking", true],
    ["a folder of no album", null, "final.menuNone", true],
    ["the album's folder", { albumId: 7, albumTitle: "Wedding" }, undefined, false],
  ])("%s", (_, album, title, disabled) => {
    const finals = vi.fn();
    const c = fakeController({ kind: "all" }, [row(1)]);
    const item = entry(buildItemMenu(c, [1], null, [], undefined, undefined, { open: vi.fn(), albums: vi.fn(), finals }, album), "final.menu");
    expect([item?.title, !!item?.disabled]).toEqual([title && translate(title), disabled]);
    item?.onClick?.();
    expect(finals.mock.calls).toEqual(album ? [[7, "Wedding"]] : []);
  });
});

describe("Plugin", () => {
  test("only usable plugins with a window, each running it; absent when there is none", () => {
    const geo = plugin("geo", {}, { name: "Geo" });
    const list = [
      geo,
      plugin("off", { enabled: false }),
      plugin("review", { needsReview: true }),
      plugin("lens", {}, { window: null, inspector: { entry: "i.html", extensions: ["jpg"] } }),
    ];
    const run = vi.fn();
    const c = fakeController({ kind: "all" }, [row(1)], {
      plugins: { getState: () => ({ plugins: list }), run } as unknown as MainController["plugins"],
    });
    const item = entry(buildItemMenu(c, [1], null, []), "m.plugin");
    expect(item?.items?.map((i) => i.label)).toEqual(["Geo"]);
    item?.items?.[0].onClick?.();
    expect(run).toHaveBeenCalledWith(geo);
    expect(entry(buildItemMenu(fakeController({ kind: "all" }, [row(1)]), [1], null, []), "m.plugin")).toBeUndefined();
  });
});
