import { describe, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { labelOf, type MenuItem } from "../../../src/views/main/common/ContextMenu";
import { runRowTarget, type WindowHost, type WindowRowId } from "../../../src/views/main/model/commands";
import type { Location } from "../../../src/views/main/model/location";
import { buildItemMenu, nameOf, pinLink, subPathOf, webUrl } from "../../../src/views/main/controller/itemMenu";
import type { MainController } from "../../../src/views/main/controller/useMainController";
import { setLanguage, translate } from "../../../src/i18n";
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

/**
 * What the rows act through, as the item menu's entries reach it: each member
 * records its calls. The real one is the controller's (tests/main/controller/rowWiring.test.tsx).
 */
function fakeCommands(location: Location, rows: ItemRow[], lastFolder: number | null): WindowHost {
  const host: Record<string, unknown> = {};
  for (const name of ["openNewWindow", "openDefault", "reveal", "addToVFolder", "openPicker", "openExport", "askRename", "copyFiles", "copyPaths", "copyFolderPaths", "copyTags", "pasteTags", "openCompare", "openCull", "pin", "openPresentation", "toggleGrayscale", "refreshThumbs", "removeFromVFolder", "trash"])
    host[name] = vi.fn();
  host.now = () => ({
    selected: 1,
    viewerOpen: false,
    quickOpen: false,
    focus: null,
    anchor: null,
    items: itemListFromRows(rows),
    location,
    lastFolder,
    settings: { filterOpen: false, showSidebar: true, showInspector: true, showName: true, showInfo: true },
  });
  host.targets = () => [];
  host.textSelected = () => false;
  return host as unknown as WindowHost;
}

function fakeController(location: Location, rows: ItemRow[], over: Partial<MainController> = {}): MainController {
  const byId = new Map(rows.map((r) => [r.id, r]));
  return {
    commands: fakeCommands(location, rows, over.lastVFolder ?? null),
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

const label = (i: MenuItem) => labelOf(i, translate);
const labels = (items: MenuItem[]) => items.filter((i) => i.type !== "separator").map(label);
const entry = (items: MenuItem[], key: string, params?: Record<string, string | number>) => items.find((i) => label(i) === translate(key, params));
const sub = (i: MenuItem | undefined): MenuItem[] => (i?.type === "submenu" ? i.items : []);
/** A click: the row an entry names runs on its items, any other entry's own action runs. */
const click = (i: MenuItem | undefined) => {
  if (i?.type === "command") runRowTarget(i.command);
  else if (i?.type === "own") i.onClick?.();
};
const disabled_ = (i: MenuItem | undefined) => (i && "disabled" in i ? i.disabled : undefined);
const title_ = (i: MenuItem | undefined) => (i && "title" in i ? i.title : undefined);
const caption = (i: MenuItem | undefined) => (i?.type === "command" ? shortcutCaption(i.command.row) : i?.type === "own" ? i.caption : undefined);
const host = (c: MainController) => c.commands as unknown as Record<string, ReturnType<typeof vi.fn>>;
/** The rows the entries name, with the items each acts on, through the sub-menus. */
const rowsNamed = (items: MenuItem[]): [WindowRowId, readonly number[]][] =>
  items.flatMap((i) =>
    i.type === "submenu" ? rowsNamed(i.items) : i.type === "command" && "window" in i.command ? [[i.command.row, i.command.items] as [WindowRowId, readonly number[]]] : [],
  );

describe("item menu", () => {
  test.each([
    [[], [translate("ol.none")]],
    [[{ key: "k2", name: "Wedding", path: "/libs/wedding.sqlite", current: false }], ["Wedding"]],
  ])("Add to Other Library offers the other libraries %j and opens the dialog for the targets", (others, names) => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)], { otherLibraries: others });
    const add = entry(buildItemMenu(c, [1, 2], null, []), "m.addOtherLib");
    expect(sub(add).map(label)).toEqual(names);
    if (others.length === 0) return expect(disabled_(sub(add)[0])).toBe(true);
    click(sub(add)[0]);
    expect(c.openPeriphery).toHaveBeenCalledWith({ kind: "otherLib", req: { lib: others[0], scope: { kind: "items", ids: [1, 2] }, name: "2" } });
  });

  test("Copy puts the targets' files on the clipboard, Copy File Path their paths, Folder path their folders; no Share", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const items = buildItemMenu(c, [1, 2], null, []);
    const copy = entry(items, "m.copyFile");
    expect([caption(copy), disabled_(copy)]).toEqual([shortcutCaption("item.copyFile"), false]);
    expect(caption(copy)).toBe("Ctrl+C");
    click(copy);
    expect(host(c).copyFiles).toHaveBeenCalledWith([1, 2]);
    // Copy sits right before Copy File Path, as the menu lists them.
    expect(labels(items).indexOf(translate("m.copyPath"))).toBe(labels(items).indexOf(translate("m.copyFile")) + 1);
    click(entry(items, "m.copyPath"));
    expect(host(c).copyPaths).toHaveBeenCalledWith([1, 2]);
    const folderPath = entry(sub(entry(items, "m.copyMore")), "m.copyFolderPath");
    expect(caption(folderPath)).toBe("Ctrl+Alt+Shift+C");
    click(folderPath);
    expect(host(c).copyFolderPaths).toHaveBeenCalledWith([1, 2]);
    expect(entry(items, "m.share")).toBeUndefined();
    expect(disabled_(entry(buildItemMenu(c, [], null, []), "m.copyFile"))).toBe(true);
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
    expect(disabled_(entry(items, "m.deleteForever"))).toBe(true);
    expect(entry(items, "m.trash")).toBeUndefined();
    click(entry(items, "m.restore"));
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
    expect(disabled_(entry(items, "pin.menu"))).toBe(false);
    click(entry(items, "pin.menu"));
    expect(host(c).pin).toHaveBeenCalledWith(ids);
    const compare = entry(items, "m.compare");
    expect(disabled_(compare)).toBe(compareOff);
    expect(title_(compare)).toBe(compareOff ? translate("app.select24Photos") : undefined);
    click(entry(items, "m.presentation"));
    expect(host(c).openPresentation).toHaveBeenCalled();
  });

  test("in a virtual folder: Remove from this Folder acts on that folder", () => {
    const c = fakeController({ kind: "vfolder", id: 7 }, [row(1), row(2)]);
    const items = buildItemMenu(c, [1, 2], null, []);
    click(entry(items, "m.removeFromThis"));
    expect(host(c).removeFromVFolder).toHaveBeenCalledWith(7, [1, 2]);
    click(entry(items, "m.trash"));
    expect(host(c).trash).toHaveBeenCalledWith([1, 2]);
  });

  test("several targets: bulk rename disabled, a new folder with them offered", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const items = buildItemMenu(c, [1, 2], null, []);
    expect(labels(items)).toContain(translate("m.newFolderSel", { n: "2" }));
    const rename = entry(items, "m.renameN", { n: "2" });
    expect([disabled_(rename), title_(rename), caption(rename)]).toEqual([true, translate("app.bulkRenameComingSoon"), "Ctrl+R"]);
    expect(entry(items, "m.removeFromThis")).toBeUndefined();
    expect(entry(items, "m.reverseSearch")).toBeUndefined();
  });

  test("paste tags waits for copied tags; the last folder needs to exist", () => {
    const without = buildItemMenu(fakeController({ kind: "all" }, [row(1)]), [1], null, []);
    expect(disabled_(entry(without, "m.pasteTags"))).toBe(true);
    expect(disabled_(entry(without, "m.addLast"))).toBe(true);
    const c = fakeController({ kind: "all" }, [row(1)], { copiedTags: ["sea"], lastVFolder: 7 });
    const withTags = buildItemMenu(c, [1], null, []);
    expect(disabled_(entry(withTags, "m.pasteTags"))).toBe(false);
    const last = entry(withTags, "m.addLast");
    expect(title_(last)).toBe("Picks");
    click(last);
    expect(host(c).addToVFolder).toHaveBeenCalledWith(7, [1]);
  });

  test("open with: loading, none, or the apps with the default marked", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    const apps = (list: Parameters<typeof buildItemMenu>[3]) => sub(entry(buildItemMenu(c, [1], null, list), "m.openWith"));
    expect(apps(undefined).map(label)).toEqual([translate("m.loading")]);
    const probed = fakeController({ kind: "all" }, [row(1)], { outsideEditors: ["photoshop"] });
    expect(sub(entry(buildItemMenu(probed, [1], null, undefined), "m.openWith")).map(label)).toEqual(["Adobe Photoshop"]);
    expect(apps([]).map(label)).toEqual([translate("m.noApps")]);
    expect(apps([{ name: "Viewer", path: "/usr/share/applications/v.desktop", isDefault: true }]).map(label)).toEqual([
      translate("m.openWithDefault", { name: "Viewer" }),
    ]);
  });

  test("reverse search needs a web URL", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    const detail = (url: string) => ({ item: row(1), note: "", url, tags: [], vfolders: [], palette: [], exif: {} }) as never;
    const google = (url: string) => sub(entry(buildItemMenu(c, [1], detail(url), []), "m.reverseSearch"))[0];
    expect(disabled_(google(""))).toBe(true);
    expect(disabled_(google("https://example.com/a b.jpg"))).toBe(false);
  });

  test("combine and duplicate are refused with the reason, and show their keys as the package export does", () => {
    const items = buildItemMenu(fakeController({ kind: "all" }, [row(1)]), [1], null, []);
    const pack = entry(sub(entry(items, "m.exportMenu")), "m.exportPack2");
    expect([pack && label(pack), caption(pack)]).toEqual([translate("m.exportPack2"), "Ctrl+Shift+E"]);
    for (const [k, key] of [
      ["m.combine", "Ctrl+Shift+M"],
      ["m.duplicate2", "Ctrl+D"],
    ]) {
      expect([k, disabled_(entry(items, k)), title_(entry(items, k)), caption(entry(items, k))]).toEqual([k, true, translate("m.rule1Reason"), key]);
    }
  });

  test("export: the package is refused, the two dialogs open for the targets", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2)]);
    const exports = sub(entry(buildItemMenu(c, [1, 2], null, []), "m.exportMenu"));
    expect(exports.map((i) => [label(i), disabled_(i) ?? false])).toEqual([
      [translate("m.exportPack2"), true],
      [translate("m.exportComputer2"), false],
      [translate("m.exportFormat"), false],
    ]);
    click(exports[1]);
    click(exports[2]);
    expect(host(c).openExport).toHaveBeenNthCalledWith(1, [1, 2], "computer");
    expect(host(c).openExport).toHaveBeenNthCalledWith(2, [1, 2], "format");
  });

  test.each([
    [false, true, translate("cv.videoMacOnly")],
    [true, false, undefined],
  ])("convert: each kind needs its files; MOV → MP4 with video %s disabled %s", (video, movOff, movTitle) => {
    const heic = row(1, { ext: "HEIC" });
    const mov = row(2, { ext: "mov" });
    const c = fakeController({ kind: "all" }, [heic, mov]);
    c.dialogs.convertVideo = video;
    const kinds = sub(entry(buildItemMenu(c, [1, 2], null, []), "cv.menu"));
    expect(kinds.map(label)).toEqual(["cv.heicToJpg", "cv.pngToWebp", "cv.movToMp4", "cv.compressJpg"].map((k) => translate(k)));
    expect(kinds.map(disabled_)).toEqual([false, true, movOff, true]);
    expect(title_(kinds[1])).toBe(translate("cv.noneOfKind", { fmt: "PNG" }));
    expect(title_(kinds[3])).toBe(translate("cv.noneOfKind", { fmt: "JPG" }));
    expect(title_(kinds[2])).toBe(movTitle);
    click(kinds[0]);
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
    expect(disabled_(ok)).toBe(false);
    click(ok);
    expect(c.dialogs.openDevelop).toHaveBeenCalledWith(row(1), settings);
  });
});

describe("entries that are commands", () => {
  const allOf = (items: MenuItem[]): MenuItem[] => items.flatMap((i) => (i.type === "submenu" ? [i, ...allOf(i.items)] : [i]));

  test("each names its row and the items it acts on, in the menu's order; no other entry shows a key", () => {
    const c = fakeController({ kind: "vfolder", id: 7 }, [row(1), row(2)], { lastVFolder: 7 });
    const items = buildItemMenu(c, [1, 2], null, []);
    const named = rowsNamed(items);
    expect(named.map(([r]) => r)).toEqual([
      "item.openNewWindow",
      "item.openDefault",
      "item.reveal",
      "folder.addLast",
      "folder.addTo",
      "item.exportPack",
      "export.computer",
      "export.format",
      "item.rename",
      "item.copyFile",
      "item.copyPath",
      "item.copyFolderPath",
      "tags.copy",
      "tags.paste",
      "item.combine",
      "item.duplicate",
      "compare",
      "cull",
      "item.pin",
      "view.presentation",
      "view.grayscale",
      "item.refreshThumb",
      "item.removeFromFolder",
      "item.trash",
    ]);
    for (const [r, on] of named) expect([r, on]).toEqual([r, [1, 2]]);
    expect(allOf(items).filter((i) => i.type === "own" && i.caption !== undefined).map(label)).toEqual([]);
  });

  test("a click runs the row on the menu's items, not on the selection the host would give", () => {
    const c = fakeController({ kind: "all" }, [row(1), row(2), row(3)]);
    click(entry(buildItemMenu(c, [2, 3], null, []), "m.reveal"));
    expect(host(c).reveal.mock.calls).toEqual([[[2, 3]]]);
  });

  test.each(["en", "vi"] as const)("the labels are the rows' in the item menu (%s): Copy Tags and Paste Tags say what the Preferences say", (lang) => {
    setLanguage(lang);
    try {
      const items = buildItemMenu(fakeController({ kind: "all" }, [row(1)], { copiedTags: ["sea"] }), [1], null, []);
      const fold = (x: string) => x.toLocaleLowerCase(lang);
      for (const [menuKey, row] of [
        ["m.copyTags", "sc.tagsCopy"],
        ["m.pasteTags", "sc.tagsPaste"],
      ]) {
        const shown = entry(items, menuKey);
        expect(shown?.type).toBe("command");
        expect(fold(label(shown!) ?? "")).toBe(fold(translate(row)));
      }
    } finally {
      setLanguage("en");
    }
  });

  test("the order of the proofing and review entries", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    const items = buildItemMenu(c, [1], null, [], undefined, vi.fn(), { open: vi.fn(), albums: vi.fn(), finals: vi.fn() }, null);
    const at = (key: string) => labels(items).indexOf(translate(key));
    expect(at("proof.menu")).toBeGreaterThan(at("drive.menu"));
    expect([at("final.menu"), at("proof.albumsMenu")]).toEqual([at("proof.menu") + 1, at("proof.menu") + 2]);
    expect([at("m.compare"), at("m.culling"), at("pin.menu"), at("m.presentation"), at("m.thumbBg")]).toEqual(
      Array.from({ length: 5 }, (_, i) => at("m.compare") + i),
    );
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
    click(item);
    expect(drive).toHaveBeenCalledWith({ ids: [1, 2], name });
  });

  test("absent without an opener, disabled without targets", () => {
    const c = fakeController({ kind: "all" }, [row(1)]);
    expect(entry(buildItemMenu(c, [1], null, []), "drive.menu")).toBeUndefined();
    expect(disabled_(entry(buildItemMenu(c, [], null, [], undefined, vi.fn()), "drive.menu"))).toBe(true);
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
    expect([title_(item), !!disabled_(item)]).toEqual([title && translate(title), disabled]);
    click(item);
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
    expect(sub(item).map(label)).toEqual(["Geo"]);
    click(sub(item)[0]);
    expect(run).toHaveBeenCalledWith(geo);
    expect(entry(buildItemMenu(fakeController({ kind: "all" }, [row(1)]), [1], null, []), "m.plugin")).toBeUndefined();
  });
});
