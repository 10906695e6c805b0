// Every row of the command table that the window carries out, run through
// the real controller: the host its rows act through is the one the window
// builds (useShortcutCommands), wired to the window's own operations, and
// each row must reach its operation there: a back-end call, the window's
// state, a dialog, the grid's or the viewer's handle. A member of the host
// whose wiring does nothing (an emptied `reveal`, `pasteTags`, `scrollPage`)
// fails its row here; the table's own test (model/commands.test.ts) holds
// what each row asks of the host.
import { act, useEffect, useRef } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { setLanguage, translate } from "../../../src/i18n";
import { useActionsPanelOpen } from "../../../src/views/actions/panelState";
import { displayModes } from "../../../src/views/review/displayModes";
import type { SettingsOpener } from "../../../src/views/main/controller/useShortcutCommands";
import type { ViewHandle } from "../../../src/views/main/controller/types";
import { useMainController, type GridHandle, type MainController } from "../../../src/views/main/controller/useMainController";
import { activeFilterCount } from "../../../src/views/main/model/filterModel";
import { isAppKeyId, runWindowKey, type RowId } from "../../../src/views/main/model/commands";
import type { KeyAction } from "../../../src/views/main/model/windowKeys";
import { commandRows, setShortcutPlatform } from "../../../src/views/main/model/shortcuts";
import { FakeBridge, removeBridge, settle } from "../../fakeBridge";
import { answerMainStart } from "../mainStart";
import { row } from "../model/rows";
import { closeRoot, container, openRoot, root } from "../render";

const ITEMS: ItemRow[] = [1, 2, 3, 4, 5].map((id) => row(id, { missing: false, trashed: false }));
const FOLDER = { id: 7, parentId: null, name: "Picks", sortOrder: 0, itemCount: 2, icon: null, color: null, autoTags: [], showSubfolderContent: false };

let bridge: FakeBridge;
let calls: string[];
let latest: { c: MainController; actionsOpen: boolean };

/** The window's children the controller is handed: the grid's and the viewer's handles, the dialogs' opener. */
const grid = {
  element: () => null,
  scrollPage: (dir: number) => void calls.push(`grid.scrollPage ${dir}`),
  scrollToIndex: (i: number) => void calls.push(`grid.scrollToIndex ${i}`),
  verticalNeighbor: (i: number, dir: number) => i + 2 * dir,
} as unknown as GridHandle;
const viewer: ViewHandle = {
  zoom100: () => calls.push("viewer.zoom100"),
  fit: () => calls.push("viewer.fit"),
  zoomStep: (dir) => calls.push(`viewer.zoomStep ${dir}`),
  flip: () => calls.push("viewer.flip"),
  rotate: () => calls.push("viewer.rotate"),
  videoKey: () => false,
};
const opener: SettingsOpener = (dialog) => {
  calls.push(`dialog ${dialog}`);
  return true;
};

function Window() {
  const gridRef = useRef<GridHandle | null>(grid);
  const viewRef = useRef<ViewHandle | null>(viewer);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const dialogRef = useRef<SettingsOpener | null>(opener);
  const c = useMainController({ gridRef, viewRef, searchRef, dialogRef });
  const actionsOpen = useActionsPanelOpen();
  useEffect(() => {
    latest = { c, actionsOpen };
  });
  return <input ref={searchRef} className="search-field" defaultValue="sunset" />;
}

async function flush() {
  await act(async () => {
    await settle(20);
    // The search field is focused a frame later.
    await new Promise((r) => setTimeout(r, 30));
    await settle(20);
  });
}

const c = () => latest.c;
/** The back end's calls of one command since the row ran, each its arguments without the library's key. */
const sent = (name: string) =>
  bridge.named(name).map(({ args }) => Object.fromEntries(Object.entries(args).filter(([k]) => k !== "lib")));

interface Case {
  /** The window the row meets. */
  before?: () => Promise<void> | void;
  /** A fixed key's meaning, as the key decoder gives it. */
  press?: KeyAction;
  /** What the row reached, read after it ran. */
  reached: () => unknown;
  want: unknown;
  /** False for an entry the window never carries out. */
  handled?: boolean;
}

const selectIds = (...ids: number[]) => async () => {
  act(() => c().select(ids, ids[0], ids[0]));
  await flush();
};
const inViewer = (id: number) => async () => {
  await selectIds(id)();
  act(() => c().openViewer(id));
  await flush();
};
const inFolder = (...ids: number[]) => async () => {
  act(() => c().navigate({ kind: "vfolder", id: 7 }));
  await flush();
  await selectIds(...ids)();
};
const zoom = () => c().settings.zoom;
const setting = <K extends keyof MainController["settings"]>(k: K) => () => c().settings[k];
const flipped = (read: () => unknown) => {
  let was: unknown;
  return { before: () => void (was = read()), reached: () => read() === was };
};
const signal = (read: () => number, setup?: () => Promise<void>): Case => {
  let was = 0;
  return {
    before: async () => {
      await setup?.();
      was = read();
    },
    reached: () => read() - was,
    want: 1,
  };
};
const section = (name: string): Case => {
  let was = 0;
  return {
    before: () => void (was = c().filterSignal.count),
    reached: () => [c().filterSignal.section, c().filterSignal.count - was, c().settings.filterOpen],
    want: [name, 1, true],
  };
};
const place = (to: MainController["location"]): Case => ({
  before: () => act(() => c().navigate({ kind: "vfolder", id: 7 })),
  reached: () => c().location,
  want: to,
});
const layout = (value: string): Case => ({
  before: () => act(() => c().updateSettings({ layout: value === "grid" ? "list" : "grid" })),
  reached: () => c().settings.layout,
  want: value,
});
const toast = (key: string) => () => c().toasts.toasts.map((x) => x.text).includes(translate(key));
const searchFocused = () => document.activeElement === container.querySelector(".search-field");
const unavailable: Case = { before: selectIds(1), reached: () => [bridge.calls.length, calls.length], want: [0, 0], handled: false };

const CASES: Partial<Record<RowId, Case | Case[]>> = {
  search: { reached: searchFocused, want: true },
  "zoom.in": { before: () => act(() => c().setZoom(170)), reached: () => zoom() > 170, want: true },
  "zoom.out": { before: () => act(() => c().setZoom(170)), reached: () => zoom() < 170, want: true },
  "zoom.actual": { reached: zoom, want: 150 },
  "zoom.fit": { before: inViewer(1), reached: () => calls, want: ["viewer.fit"] },
  "folder.goto": { reached: () => c().periphery, want: { kind: "picker", mode: "goto", ids: [] } },
  "folder.addTo": { before: selectIds(1, 2), reached: () => c().periphery, want: { kind: "picker", mode: "add", ids: [1, 2] } },
  "folder.create": signal(() => c().newFolderSignal),
  "smart.create": { reached: () => calls, want: ["dialog smart"] },
  "filter.toggle": { ...flipped(setting("filterOpen")), want: false },
  "filter.tags": section("tags"),
  "library.switch": signal(() => c().libraryMenuSignal),
  "edit.undo": { reached: toast("undo.nothing"), want: true },
  "edit.redo": { reached: toast("undo.nothingRedo"), want: true },
  "panels.sidebar": { ...flipped(setting("showSidebar")), want: false },
  "panels.inspector": { ...flipped(setting("showInspector")), want: false },
  "panels.all": {
    before: () => act(() => c().updateSettings({ showSidebar: true, showInspector: true })),
    reached: () => [c().settings.showSidebar, c().settings.showInspector],
    want: [false, false],
  },
  "view.showName": { ...flipped(setting("showName")), want: false },
  "view.showInfo": { ...flipped(setting("showInfo")), want: false },
  "view.subfolder": { before: inFolder(1), reached: () => sent("set_vfolder_props"), want: [{ id: 7, props: { showSubfolderContent: true } }] },
  "search.all": { before: place({ kind: "all" }).before, reached: () => [c().location, searchFocused()], want: [{ kind: "all" }, true] },
  "filter.clear": {
    before: () => act(() => c().patchFilter({ ratingInc: [5] })),
    reached: () => activeFilterCount(c().browse.filter),
    want: 0,
  },
  "filter.add": section("plus"),
  "filter.color": section("color"),
  "filter.tagsPanel": section("tags"),
  "filter.shape": section("shape"),
  "filter.rating": section("rating"),
  "filter.types": section("types"),
  "filter.dateAdded": section("dateAdded"),
  "filter.ai": section("ai"),
  "nav.all": place({ kind: "all" }),
  "nav.uncategorized": place({ kind: "system", key: "uncategorized" }),
  "nav.untagged": place({ kind: "system", key: "untagged" }),
  "nav.recent": place({ kind: "system", key: "recent" }),
  "nav.random": place({ kind: "system", key: "random" }),
  "nav.allTags": place({ kind: "system", key: "allTags" }),
  "layout.waterfall": layout("waterfall"),
  "layout.justified": layout("justified"),
  "layout.grid": layout("grid"),
  "layout.list": layout("list"),
  "panels.toggle": {
    before: () => act(() => c().updateSettings({ showSidebar: false, showInspector: true })),
    reached: () => [c().settings.showSidebar, c().settings.showInspector],
    want: [true, true],
  },
  "plugin.toggle": { ...flipped(() => c().plugins.getState().popoverOpen), want: false },
  preferences: { reached: () => calls, want: ["dialog prefs"] },
  "select.all": { reached: () => [...c().browse.selection].sort(), want: [1, 2, 3, 4, 5] },
  "tags.add": signal(() => c().tagSignal, selectIds(1)),
  "tags.copy": { before: selectIds(1, 2), reached: () => [sent("item_detail"), c().copiedTags], want: [[{ id: 1 }, { id: 2 }], ["sea", "sky"]] },
  "tags.paste": {
    before: async () => {
      await selectIds(1)();
      c().runCommand("tags.copy");
      await flush();
      await selectIds(3, 4)();
      bridge.calls = [];
    },
    reached: () => sent("add_tags"),
    want: [{ ids: [3, 4], tags: ["sea"] }],
  },
  "folder.addSelected": { before: selectIds(2, 3), reached: () => c().periphery, want: { kind: "picker", mode: "add", ids: [2, 3] } },
  "folder.addLast": { before: selectIds(4), reached: () => sent("add_to_vfolder"), want: [{ id: 7, ids: [4] }] },
  "item.rename": signal(() => c().renameSignal, selectIds(1)),
  "item.trash": { before: selectIds(1, 2), reached: () => sent("trash_items"), want: [{ ids: [1, 2] }] },
  "item.removeFromFolder": { before: inFolder(1), reached: () => sent("remove_from_vfolder"), want: [{ id: 7, ids: [1] }] },
  "item.openDefault": { before: selectIds(3), reached: () => sent("open_default"), want: [{ id: 3 }] },
  "item.reveal": { before: selectIds(3), reached: () => sent("reveal_in_finder"), want: [{ id: 3 }] },
  "item.copyPath": { before: selectIds(1, 2), reached: () => sent("copy_to_clipboard"), want: [{ text: `${ITEMS[0].path}\n${ITEMS[1].path}` }] },
  "item.refreshThumb": { before: selectIds(2), reached: () => sent("refresh_thumbnail"), want: [{ ids: [2] }] },
  "item.pin": { before: selectIds(2, 5), reached: () => sent("pin_items"), want: [{ ids: [2, 5] }] },
  "item.openNewWindow": { before: selectIds(4), reached: () => sent("open_item_window"), want: [{ id: 4 }] },
  "item.copyFile": { before: selectIds(1, 3), reached: () => sent("copy_files"), want: [{ ids: [1, 3] }] },
  "actions.toggle": { ...flipped(() => latest.actionsOpen), want: false },
  "view.grayscale": { ...flipped(() => displayModes().grayscale), want: false },
  "view.presentation": { reached: () => c().review?.kind, want: "presentation" },
  "window.onTop": { reached: () => bridge.named("plugin:window|set_always_on_top").length, want: 1 },
  compare: { before: selectIds(1, 2), reached: () => c().review, want: { kind: "compare", ids: [1, 2] } },
  cull: { before: selectIds(2), reached: () => c().review?.kind, want: "cull" },
  "viewer.flip": { before: inViewer(2), reached: () => calls, want: ["viewer.flip"] },
  "viewer.rotate": { before: inViewer(2), reached: () => calls, want: ["viewer.rotate"] },
  "export.computer": { before: selectIds(1), reached: () => c().dialogs.open, want: { kind: "export", ids: [1], mode: "computer" } },
  "export.format": { before: selectIds(1), reached: () => c().dialogs.open, want: { kind: "export", ids: [1], mode: "format" } },
  "item.copyFolderPath": {
    before: selectIds(1, 2),
    reached: () => sent("copy_to_clipboard"),
    want: [{ text: "/photos/1\n/photos/2" }],
  },
  "item.exportPack": unavailable,
  "item.combine": unavailable,
  "item.duplicate": unavailable,
  "key.zoomStep": { press: { type: "zoomStep", dir: 1 }, before: () => act(() => c().setZoom(170)), reached: () => zoom() > 170, want: true },
  "key.rate": { press: { type: "rate", rating: 3, advance: false }, before: selectIds(1, 2), reached: () => sent("set_rating_many"), want: [{ ids: [1, 2], rating: 3 }] },
  "key.label": { press: { type: "label", color: "green" }, before: selectIds(2), reached: () => sent("set_label_many"), want: [{ ids: [2], label: "green" }] },
  "key.close": [
    { press: { type: "close" }, before: inViewer(2), reached: () => c().browse.viewerId, want: null },
    {
      press: { type: "close" },
      before: async () => {
        act(() => c().openQuick(4));
        await flush();
      },
      reached: () => c().browse.quickId,
      want: null,
    },
  ],
  "key.nothing": { press: { type: "nothing" }, before: inViewer(2), reached: () => [c().browse.viewerId, bridge.calls.length, calls], want: [2, 0, []] },
  "key.step": { press: { type: "step", delta: 1 }, before: inViewer(2), reached: () => c().browse.viewerId, want: 3 },
  "key.scrollPage": { press: { type: "scrollPage", dir: 1 }, reached: () => calls, want: ["grid.scrollPage 1"] },
  "key.quickLook": { press: { type: "quickLook" }, before: selectIds(2), reached: () => c().browse.quickId, want: 2 },
  "key.openViewer": { press: { type: "openViewer" }, before: selectIds(3), reached: () => c().browse.viewerId, want: 3 },
  "key.back": {
    press: { type: "back" },
    before: async () => {
      act(() => c().navigate({ kind: "vfolder", id: 7 }));
      await flush();
      act(() => c().navigate({ kind: "system", key: "random" }));
    },
    reached: () => c().location,
    want: { kind: "vfolder", id: 7 },
  },
  "key.clearSelection": { press: { type: "clearSelection" }, before: selectIds(1, 2), reached: () => c().browse.selection.size, want: 0 },
  "key.arrow": {
    press: { type: "arrow", dir: "down", extend: false },
    before: selectIds(1),
    reached: () => [[...c().browse.selection], calls],
    want: [[3], ["grid.scrollToIndex 2"]],
  },
};

/** The rows the window carries out: all but those of the sidebar alone and the application menu's keys. */
const windowRows = () => commandRows().filter((r) => r.when.some((w) => w !== "sidebar") && !isAppKeyId(r.id));

beforeAll(async () => {
  // The whole controller takes a while to transform the first time.
  await import("../../../src/views/main/controller/useMainController");
}, 60_000);

beforeEach(async () => {
  setShortcutPlatform("win");
  setLanguage("en");
  localStorage.setItem("marlun-quarn.ui.v1", JSON.stringify({ lang: "en" }));
  localStorage.setItem("marlun-quarn.last-vfolder.v1", "7");
  calls = [];
  bridge = new FakeBridge();
  bridge.install();
  answerMainStart(bridge, () => [{ id: 1, path: "/photos", name: "photos", itemCount: 5, kind: "local", online: true, volumeKind: "local" }], 5)
    .on("list_vfolders", () => [FOLDER])
    .on("count_query", () => ITEMS.length)
    .on("query_items", (a) => ITEMS.slice(a.offset as number, (a.offset as number) + (a.limit as number)))
    .on("query_ids", () => ITEMS.map((r) => r.id))
    .on("item_detail", (a) => ({ item: ITEMS[0], note: "", url: "", tags: a.id === 1 ? ["sea"] : ["sky"], vfolders: [], palette: [], exif: {} }))
    .on("touch_viewed", () => null);
  for (const name of ["set_rating_many", "set_label_many", "add_tags", "add_to_vfolder", "remove_from_vfolder", "trash_items", "set_vfolder_props"])
    bridge.on(name, () => null);
  bridge.on("copy_to_clipboard", () => null).on("copy_files", () => 1);
  openRoot();
  act(() => root.render(<Window />));
  await flush();
  await flush();
  expect(c().list.items.length).toBe(ITEMS.length);
});

afterEach(() => {
  closeRoot();
  removeBridge();
  localStorage.clear();
});

describe("every row the window carries out reaches its operation through the real controller", () => {
  test("each row has its case here, and none more", () => {
    expect(Object.keys(CASES).sort()).toEqual(windowRows().map((r) => r.id).sort());
  });

  test.each(Object.keys(CASES) as RowId[])("%s", async (id) => {
    const cases = CASES[id]!;
    for (const k of Array.isArray(cases) ? cases : [cases]) {
      await k.before?.();
      await flush();
      bridge.calls = [];
      calls = [];
      let handled = true;
      act(() => {
        if (k.press) runWindowKey(c().commands, k.press);
        else handled = c().runCommand(id as Parameters<MainController["runCommand"]>[0]);
      });
      await flush();
      expect({ handled, reached: k.reached() }).toEqual({ handled: k.handled ?? true, reached: k.want });
    }
  });
});
