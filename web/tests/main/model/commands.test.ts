// The command table held to what its rows do: every row's action runs on a
// small fake of the window (or of a focused sidebar row) and must show its
// effect, so a row whose action is emptied fails here, and a row without a
// case does not build. The properties that stand for the table's size follow.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import {
  isAppKeyId,
  runAppKey,
  runSidebarRow,
  runWindowKey,
  runWindowRow,
  type AppKeyId,
  type CommandId,
  type RowId,
  type SidebarRowHost,
  type ViewerControls,
  type WindowHost,
  type WindowState,
} from "../../../src/views/main/model/commands";
import { itemListFromRows } from "../../../src/views/main/model/itemList";
import {
  appKeyFor,
  bindingOfEvent,
  commandRows,
  conflictOf,
  menuKeyFor,
  normalizeBinding,
  parseOverrides,
  setBinding,
  setShortcutPlatform,
  shortcutTable,
  type Platform,
  type ShortcutContext,
} from "../../../src/views/main/model/shortcuts";
import { fixedKeyAction, type KeyAction, type KeyPress } from "../../../src/views/main/model/windowKeys";
import { fixedSidebarKey } from "../../../src/views/main/sidebar/keys";
import { rows } from "./rows";

type Call = [string, ...unknown[]];

interface Setup extends Partial<WindowState> {
  targets?: number[];
  textSelected?: boolean;
}

/** The window as the rows see it: five items in two columns, two selected, in virtual folder 7. */
function fakeWindow(setup: Setup = {}) {
  const log: Call[] = [];
  const { targets = [1, 2], textSelected = false, ...over } = setup;
  const state: WindowState = {
    selected: 2,
    viewerOpen: false,
    quickOpen: false,
    focus: 2,
    anchor: 2,
    items: itemListFromRows(rows(1, 5)),
    location: { kind: "vfolder", id: 7 },
    lastFolder: 9,
    settings: { filterOpen: false, showSidebar: true, showInspector: false, showName: false, showInfo: true },
    ...over,
  };
  const rec =
    (name: string) =>
    (...args: unknown[]) => {
      log.push([name, ...args]);
    };
  const viewer: ViewerControls = {
    zoom100: rec("viewer.zoom100"),
    fit: rec("viewer.fit"),
    zoomStep: rec("viewer.zoomStep"),
    flip: rec("viewer.flip"),
    rotate: rec("viewer.rotate"),
  };
  const opened = (name: string) => () => {
    log.push([name]);
    return true;
  };
  const host: WindowHost = {
    now: () => state,
    targets: () => targets,
    viewer: () => (state.viewerOpen ? viewer : null),
    verticalNeighbour: (i, dir) => (i + 2 * dir >= 0 && i + 2 * dir < state.items.length ? i + 2 * dir : null),
    textSelected: () => textSelected,
    openPreferences: opened("openPreferences"),
    newSmartFolder: opened("newSmartFolder"),
    navigate: rec("navigate"),
    updateSettings: rec("updateSettings"),
    openFilterSection: rec("openFilterSection"),
    clearFilter: rec("clearFilter"),
    focusSearch: rec("focusSearch"),
    openPicker: rec("openPicker"),
    addToVFolder: rec("addToVFolder"),
    removeFromVFolder: rec("removeFromVFolder"),
    newFolder: rec("newFolder"),
    openLibraryMenu: rec("openLibraryMenu"),
    openExport: rec("openExport"),
    zoomStep: rec("zoomStep"),
    setZoom: rec("setZoom"),
    selectAll: rec("selectAll"),
    select: rec("select"),
    scrollToIndex: rec("scrollToIndex"),
    scrollPage: rec("scrollPage"),
    trash: rec("trash"),
    refreshThumbs: rec("refreshThumbs"),
    copyPaths: rec("copyPaths"),
    copyFolderPaths: rec("copyFolderPaths"),
    copyFiles: rec("copyFiles"),
    reveal: rec("reveal"),
    openDefault: rec("openDefault"),
    openNewWindow: rec("openNewWindow"),
    pin: rec("pin"),
    copyTags: rec("copyTags"),
    pasteTags: rec("pasteTags"),
    rate: rec("rate"),
    label: rec("label"),
    openCompare: rec("openCompare"),
    openCull: rec("openCull"),
    openPresentation: rec("openPresentation"),
    openQuick: rec("openQuick"),
    openViewer: rec("openViewer"),
    closeQuick: rec("closeQuick"),
    closeViewer: rec("closeViewer"),
    stepView: rec("stepView"),
    goBack: rec("goBack"),
    askRename: rec("askRename"),
    askAddTag: rec("askAddTag"),
    undo: rec("undo"),
    toggleSubfolders: rec("toggleSubfolders"),
    toggleGrayscale: rec("toggleGrayscale"),
    toggleOnTop: rec("toggleOnTop"),
    togglePlugins: rec("togglePlugins"),
    toggleActions: rec("toggleActions"),
  };
  return { host, log };
}

type RowKind = "folder" | "smart" | "group";

/** A focused sidebar row: a virtual folder can do everything, a smart folder less, a group least. */
function fakeRow(kind: RowKind) {
  const log: Call[] = [];
  const rec =
    (name: string) =>
    (...args: unknown[]) => {
      log.push([name, ...args]);
    };
  const host: SidebarRowHost = { rename: rec("rename"), remove: rec("remove") };
  if (kind !== "group") host.autoTag = rec("autoTag");
  if (kind === "smart") host.newSmartFolder = rec("newSmartFolder");
  if (kind === "folder") {
    host.newFolder = rec("newFolder");
    host.newSubfolder = rec("newSubfolder");
    host.move = rec("move");
    host.toggleAll = rec("toggleAll");
  }
  return { host, log };
}

/** One run of a window row: the window it meets, the press for a fixed key, what must follow. */
interface WindowCase {
  setup?: Setup;
  press?: KeyAction;
  calls: Call[];
  handled?: boolean;
}

interface SidebarCase {
  on: RowKind;
  calls: Call[];
  handled?: boolean;
}

interface RowCases {
  window?: WindowCase[];
  sidebar?: SidebarCase[];
  /** An application menu's key: what it calls, wherever the window has the focus. */
  app?: Call[];
}

const did = (...calls: Call[]): WindowCase[] => [{ calls }];
const leftAlone = (setup: Setup): WindowCase => ({ setup, calls: [], handled: false });
const onFolder = (...calls: Call[]): RowCases => ({
  sidebar: [
    { on: "folder", calls },
    { on: "smart", calls: [], handled: false },
  ],
});
const VIEWER: Setup = { viewerOpen: true };
const NOTHING_SELECTED: Setup = { selected: 0, targets: [] };

const CASES = {
  search: { window: did(["focusSearch"]) },
  "zoom.in": { window: [{ calls: [["zoomStep", 1]] }, { setup: VIEWER, calls: [["viewer.zoomStep", 1]] }] },
  "zoom.out": { window: [{ calls: [["zoomStep", -1]] }, { setup: VIEWER, calls: [["viewer.zoomStep", -1]] }] },
  "zoom.actual": { window: [{ calls: [["setZoom", 150]] }, { setup: VIEWER, calls: [["viewer.zoom100"]] }] },
  "zoom.fit": { window: [{ setup: VIEWER, calls: [["viewer.fit"]] }] },
  "folder.goto": { window: did(["openPicker", "goto", []]) },
  "folder.addTo": { window: [{ calls: [["openPicker", "add", [1, 2]]] }, { setup: NOTHING_SELECTED, calls: [] }] },
  "folder.create": {
    window: did(["newFolder"]),
    sidebar: [
      { on: "folder", calls: [["newFolder"]] },
      { on: "smart", calls: [], handled: false },
    ],
  },
  "smart.create": {
    window: did(["newSmartFolder"]),
    // A smart folder's menu makes one beside it.
    sidebar: [
      { on: "smart", calls: [["newSmartFolder"]] },
      { on: "group", calls: [], handled: false },
    ],
  },
  "filter.toggle": { window: did(["updateSettings", { filterOpen: true }]) },
  "filter.tags": { window: did(["openFilterSection", "tags"]) },
  "library.switch": { window: did(["openLibraryMenu"]) },
  "edit.undo": { window: did(["undo", false]) },
  "edit.redo": { window: did(["undo", true]) },
  "folder.rename": {
    sidebar: [
      { on: "folder", calls: [["rename"]] },
      { on: "group", calls: [["rename"]] },
    ],
  },
  "folder.moveUp": onFolder(["move", "up"]),
  "folder.moveTop": onFolder(["move", "top"]),
  "folder.moveDown": onFolder(["move", "down"]),
  "folder.moveBottom": onFolder(["move", "bottom"]),
  "folder.toggleAll": onFolder(["toggleAll"]),
  "panels.sidebar": { window: did(["updateSettings", { showSidebar: false }]) },
  "panels.inspector": { window: did(["updateSettings", { showInspector: true }]) },
  "panels.all": {
    window: [
      { calls: [["updateSettings", { showSidebar: true, showInspector: true }]] },
      {
        setup: { settings: { filterOpen: false, showSidebar: true, showInspector: true, showName: false, showInfo: false } },
        calls: [["updateSettings", { showSidebar: false, showInspector: false }]],
      },
    ],
  },
  "view.showName": { window: did(["updateSettings", { showName: true }]) },
  "view.showInfo": { window: did(["updateSettings", { showInfo: false }]) },
  "view.subfolder": { window: [{ calls: [["toggleSubfolders"]] }, leftAlone({ location: { kind: "all" } })] },
  "search.all": { window: did(["navigate", { kind: "all" }], ["focusSearch"]) },
  "filter.clear": { window: did(["clearFilter"]) },
  "filter.add": { window: did(["openFilterSection", "plus"]) },
  "filter.color": { window: did(["openFilterSection", "color"]) },
  "filter.tagsPanel": { window: did(["openFilterSection", "tags"]) },
  "filter.shape": { window: did(["openFilterSection", "shape"]) },
  "filter.rating": { window: did(["openFilterSection", "rating"]) },
  "filter.types": { window: did(["openFilterSection", "types"]) },
  "filter.dateAdded": { window: did(["openFilterSection", "dateAdded"]) },
  "filter.ai": { window: did(["openFilterSection", "ai"]) },
  "nav.all": { window: did(["navigate", { kind: "all" }]) },
  "nav.uncategorized": { window: did(["navigate", { kind: "system", key: "uncategorized" }]) },
  "nav.untagged": { window: did(["navigate", { kind: "system", key: "untagged" }]) },
  "nav.recent": { window: did(["navigate", { kind: "system", key: "recent" }]) },
  "nav.random": { window: did(["navigate", { kind: "system", key: "random" }]) },
  "nav.allTags": { window: did(["navigate", { kind: "system", key: "allTags" }]) },
  "layout.waterfall": { window: did(["updateSettings", { layout: "waterfall" }]) },
  "layout.justified": { window: did(["updateSettings", { layout: "justified" }]) },
  "layout.grid": { window: did(["updateSettings", { layout: "grid" }]) },
  "layout.list": { window: did(["updateSettings", { layout: "list" }]) },
  "panels.toggle": { window: did(["updateSettings", { showSidebar: true, showInspector: true }]) },
  "plugin.toggle": { window: did(["togglePlugins"]) },
  preferences: { window: did(["openPreferences"]) },
  "select.all": { window: did(["selectAll"]) },
  "tags.add": { window: [{ calls: [["askAddTag"]] }, leftAlone(NOTHING_SELECTED)] },
  "tags.copy": { window: did(["copyTags", [1, 2]]) },
  "tags.paste": { window: did(["pasteTags", [1, 2]]) },
  "folder.addSelected": { window: [{ calls: [["openPicker", "add", [1, 2]]] }, leftAlone(NOTHING_SELECTED)] },
  // A folder that is gone takes nothing, and the key is still the command's.
  "folder.addLast": { window: [{ calls: [["addToVFolder", 9, [1, 2]]] }, { setup: { lastFolder: null }, calls: [] }] },
  "item.rename": {
    window: [
      { calls: [["askRename"]] },
      { setup: { ...NOTHING_SELECTED, viewerOpen: true, targets: [3] }, calls: [["askRename"]] },
      leftAlone(NOTHING_SELECTED),
    ],
  },
  "item.trash": { window: did(["trash", [1, 2]]) },
  "item.removeFromFolder": { window: [{ calls: [["removeFromVFolder", 7, [1, 2]]] }, leftAlone({ location: { kind: "all" } })] },
  "item.openDefault": { window: did(["openDefault", [1, 2]]) },
  "item.reveal": { window: did(["reveal", [1, 2]]) },
  "item.copyPath": { window: did(["copyPaths", [1, 2]]) },
  "item.refreshThumb": { window: did(["refreshThumbs", [1, 2]]) },
  "item.pin": { window: [{ calls: [["pin", [1, 2]]] }, leftAlone(NOTHING_SELECTED)] },
  "item.openNewWindow": { window: did(["openNewWindow", [1, 2]]) },
  "item.copyFile": {
    window: [
      { calls: [["copyFiles", [1, 2]]] },
      { setup: { ...NOTHING_SELECTED, quickOpen: true, targets: [4] }, calls: [["copyFiles", [4]]] },
      // Nothing to copy: the key is taken, so the page's copy leaves the clipboard alone.
      { setup: NOTHING_SELECTED, calls: [] },
      leftAlone({ ...NOTHING_SELECTED, textSelected: true }),
    ],
  },
  "actions.toggle": { window: did(["toggleActions"]) },
  "view.grayscale": { window: did(["toggleGrayscale"]) },
  "view.presentation": { window: [{ calls: [["openPresentation"]] }, leftAlone({ items: itemListFromRows([]) })] },
  "window.onTop": { window: did(["toggleOnTop"]) },
  compare: { window: did(["openCompare", [1, 2]]) },
  cull: { window: did(["openCull"]) },
  "viewer.flip": { window: [{ setup: VIEWER, calls: [["viewer.flip"]] }, leftAlone({})] },
  "viewer.rotate": { window: [{ setup: VIEWER, calls: [["viewer.rotate"]] }, leftAlone({})] },
  "export.computer": { window: [{ calls: [["openExport", [1, 2], "computer"]] }, leftAlone(NOTHING_SELECTED)] },
  "export.format": { window: [{ calls: [["openExport", [1, 2], "format"]] }, leftAlone(NOTHING_SELECTED)] },
  "item.copyFolderPath": { window: did(["copyFolderPaths", [1, 2]]) },
  // Entries this program never carries out: their keys do nothing and go on.
  "item.exportPack": { window: [leftAlone({})] },
  "item.combine": { window: [leftAlone({})] },
  "item.duplicate": { window: [leftAlone({})] },
  lockNow: { app: [["lockNow"]] },
  "key.zoomStep": { window: [{ press: { type: "zoomStep", dir: -1 }, calls: [["zoomStep", -1]] }] },
  "key.rate": {
    window: [
      { press: { type: "rate", rating: 3, advance: false }, calls: [["rate", [1, 2], 3]] },
      {
        press: { type: "rate", rating: 4, advance: true },
        calls: [
          ["rate", [1, 2], 4],
          ["select", [3], { anchor: 3, focus: 3 }],
          ["scrollToIndex", 2],
        ],
      },
      { setup: VIEWER, press: { type: "rate", rating: 1, advance: true }, calls: [["rate", [1, 2], 1], ["stepView", 1]] },
      { setup: { focus: 5 }, press: { type: "rate", rating: 0, advance: true }, calls: [["rate", [1, 2], 0]] },
    ],
  },
  "key.label": { window: [{ press: { type: "label", color: "green" }, calls: [["label", [1, 2], "green"]] }] },
  "key.close": {
    window: [
      { setup: VIEWER, press: { type: "close" }, calls: [["closeViewer"]] },
      { setup: { quickOpen: true }, press: { type: "close" }, calls: [["closeQuick"]] },
    ],
  },
  // Space in the viewer is only kept from the page.
  "key.nothing": { window: [{ setup: VIEWER, press: { type: "nothing" }, calls: [] }] },
  "key.step": { window: [{ setup: VIEWER, press: { type: "step", delta: -1 }, calls: [["stepView", -1]] }] },
  "key.scrollPage": { window: [{ press: { type: "scrollPage", dir: 1 }, calls: [["scrollPage", 1]] }] },
  "key.quickLook": {
    window: [
      { press: { type: "quickLook" }, calls: [["openQuick", 2]] },
      { setup: { focus: null }, press: { type: "quickLook" }, calls: [] },
    ],
  },
  "key.openViewer": { window: [{ press: { type: "openViewer" }, calls: [["openViewer", 2]] }] },
  "key.back": { window: [{ press: { type: "back" }, calls: [["goBack"]] }] },
  "key.clearSelection": { window: [{ press: { type: "clearSelection" }, calls: [["select", []]] }] },
  "key.arrow": {
    window: [
      {
        press: { type: "arrow", dir: "right", extend: false },
        calls: [
          ["select", [3], { anchor: 3, focus: 3 }],
          ["scrollToIndex", 2],
        ],
      },
      {
        press: { type: "arrow", dir: "down", extend: true },
        calls: [
          ["select", [2, 3, 4], { focus: 4 }],
          ["scrollToIndex", 3],
        ],
      },
      { setup: { items: itemListFromRows([]) }, press: { type: "arrow", dir: "left", extend: false }, calls: [] },
    ],
  },
  "key.newSubfolder": onFolder(["newSubfolder"]),
  "key.autoTag": {
    sidebar: [
      { on: "smart", calls: [["autoTag"]] },
      { on: "group", calls: [], handled: false },
    ],
  },
  "key.delete": { sidebar: [{ on: "smart", calls: [["remove"]] }] },
} satisfies Record<RowId, RowCases>;

const ids = Object.keys(CASES) as RowId[];
/** Rows whose key does nothing: the item menu's entries that are never available. */
const NO_EFFECT: readonly RowId[] = ["key.nothing", "item.exportPack", "item.combine", "item.duplicate"];
/** Rows a sidebar row's menu carries out on that row, where their key does not reach. */
const SIDEBAR_MENU_ONLY: readonly RowId[] = ["smart.create"];
const isFixedWindowKey = (id: RowId) => id.startsWith("key.") && commandRows().find((r) => r.id === id)?.when.includes("sidebar") === false;

beforeEach(() => setShortcutPlatform("win"));
afterEach(() => setShortcutPlatform("win"));

describe("every row does what it says", () => {
  test.each(ids)("%s", (id) => {
    const cases: RowCases = CASES[id];
    for (const c of cases.window ?? []) {
      const { host, log } = fakeWindow(c.setup);
      let handled = true;
      if (c.press) runWindowKey(host, c.press);
      else handled = runWindowRow(host, id as CommandId);
      expect({ handled, log }, JSON.stringify(c.setup ?? {})).toEqual({ handled: c.handled ?? true, log: c.calls });
    }
    for (const c of cases.sidebar ?? []) {
      const { host, log } = fakeRow(c.on);
      const handled = runSidebarRow(host, id as CommandId);
      expect({ handled, log }, c.on).toEqual({ handled: c.handled ?? true, log: c.calls });
    }
    if (cases.app) {
      const log: Call[] = [];
      runAppKey({ lockNow: () => log.push(["lockNow"]) }, id as AppKeyId);
      expect(log).toEqual(cases.app);
    }
  });

  test("each row is tried where it applies, and shows an effect there", () => {
    for (const r of commandRows()) {
      const cases: RowCases = CASES[r.id];
      // The application menu's keys are its own, not the window's nor a sidebar row's.
      const app = isAppKeyId(r.id);
      const inWindow = !app && r.when.some((c) => c !== "sidebar");
      const onSidebar = !app && (r.when.includes("sidebar") || SIDEBAR_MENU_ONLY.includes(r.id));
      expect([r.id, !!cases.window, !!cases.sidebar, !!cases.app]).toEqual([r.id, inWindow, onSidebar, app]);
      // A fixed key is run with the meaning of its own press.
      for (const c of cases.window ?? []) expect([r.id, c.press?.type === undefined]).toEqual([r.id, !isFixedWindowKey(r.id)]);
      const effects = [...(cases.window ?? []), ...(cases.sidebar ?? []), { calls: cases.app ?? [] }].filter((c) => c.calls.length > 0);
      if (!NO_EFFECT.includes(r.id)) expect(effects.length, r.id).toBeGreaterThan(0);
    }
  });

  test("a window command has no effect on a sidebar row, nor a sidebar command in the window", () => {
    const { host, log } = fakeWindow();
    expect(runWindowRow(host, "folder.moveUp")).toBe(false);
    const row = fakeRow("folder");
    expect(runSidebarRow(row.host, "item.trash")).toBe(false);
    expect([log, row.log]).toEqual([[], []]);
  });
});

/** The contexts a row holds a key in. */
const contextsOf = (r: ReturnType<typeof commandRows>[number], b: string) => r.defaultWhen?.[b] ?? r.when;

describe("the table's properties", () => {
  test.each(["win", "mac"] as Platform[])("every row has a label in both languages and keys in their one written form (%s)", (platform) => {
    setShortcutPlatform(platform);
    expect(commandRows().map((r) => r.id)).toEqual(ids);
    for (const r of commandRows()) {
      expect([r.id, tables.en[r.label] !== undefined, tables.vi[r.label] !== undefined]).toEqual([r.id, true, true]);
      for (const b of r.defaults) expect(normalizeBinding(b), `${r.id} ${b}`).toBe(b);
    }
  });

  test("the rebindable commands in their order, each with its English name (the file manager for Finder)", () => {
    const named = shortcutTable().map((d) => [d.id, tables.en[d.label]]);
    expect(named).toEqual([
    ["search", "Search"],
    ["zoom.in", "Zoom In"],
    ["zoom.out", "Zoom Out"],
    ["zoom.actual", "Actual Size"],
    ["zoom.fit", "Zoom to Fit"],
    ["folder.goto", "Go to Folder"],
    ["folder.addTo", "Add to Folders..."],
    ["folder.create", "Create Folder"],
    ["smart.create", "Create a Smart Folder"],
    ["filter.toggle", "Toggle Filter"],
    ["filter.tags", "Open Tags Filter"],
    ["library.switch", "Switch Library"],
    ["edit.undo", "Undo"],
    ["edit.redo", "Redo"],
    ["folder.rename", "Rename folder"],
    ["folder.moveUp", "Move folder up"],
    ["folder.moveTop", "Move folder to top"],
    ["folder.moveDown", "Move folder down"],
    ["folder.moveBottom", "Move folder to bottom"],
    ["folder.toggleAll", "Expand / collapse all folders"],
    ["panels.sidebar", "Show/hide left sidebar"],
    ["panels.inspector", "Show/hide Inspector"],
    ["panels.all", "Show/hide all sidebars"],
    ["view.showName", "Show/hide image name"],
    ["view.showInfo", "Show/hide image info"],
    ["view.subfolder", "Show/hide subfolder content"],
    ["search.all", "Search in All"],
    ["filter.clear", "Clear all filters"],
    ["filter.add", "Add filter (+ menu)"],
    ["filter.color", "Open Color filter"],
    ["filter.tagsPanel", "Open Tags filter panel"],
    ["filter.shape", "Open Shape filter"],
    ["filter.rating", "Open Rating filter"],
    ["filter.types", "Open Types filter"],
    ["filter.dateAdded", "Open Date Added filter"],
    ["filter.ai", "Open AI Cull filter"],
    ["nav.all", "All"],
    ["nav.uncategorized", "Uncategorized"],
    ["nav.untagged", "Untagged"],
    ["nav.recent", "Recently Used"],
    ["nav.random", "Random"],
    ["nav.allTags", "All Tags"],
    ["layout.waterfall", "Layout: Waterfall"],
    ["layout.justified", "Layout: Justified"],
    ["layout.grid", "Layout: Grid"],
    ["layout.list", "Layout: List"],
    ["panels.toggle", "Show/hide Sidebar and Inspector"],
    ["plugin.toggle", "Open/close Plugin panel"],
    ["preferences", "Preferences"],
    ["select.all", "Select all"],
    ["tags.add", "Add tags"],
    ["tags.copy", "Copy tags"],
    ["tags.paste", "Paste tags"],
    ["folder.addSelected", "Add selected items to folder"],
    ["folder.addLast", "Add to last used folder"],
    ["item.rename", "Rename"],
    ["item.trash", "Move to Trash"],
    ["item.removeFromFolder", "Remove from this folder"],
    ["item.openDefault", "Open with default app"],
    ["item.reveal", "Show in File Manager"],
    ["item.copyPath", "Copy file path"],
    ["item.refreshThumb", "Refresh thumbnail"],
    ["item.pin", "Pin to screen"],
    ["item.openNewWindow", "Open in New Window"],
    ["item.copyFile", "Copy file"],
    ["actions.toggle", "Actions"],
    ["view.grayscale", "Grayscale"],
    ["view.presentation", "Enter Presentation Mode"],
    ["window.onTop", "Keep window on top"],
    ["compare", "Compare"],
    ["cull", "Culling"],
    ["viewer.flip", "Flip horizontal (viewer)"],
    ["viewer.rotate", "Rotate 90° (viewer)"],
    ["export.computer", "Export to Computer"],
    ["export.format", "Export in Specified Format/Dimension"],
    ]);
  });

  test("where a menu names a row as the row's name says it in English, it does in Vietnamese too", () => {
    // Case, and the dots of an entry that asks more, aside.
    const fold = (text: string) => text.toLocaleLowerCase().replace(/\s*(\.\.\.|…)$/, "");
    const said: string[] = [];
    const drift: string[] = [];
    for (const r of commandRows())
      for (const [place, label] of Object.entries(r.menu ?? {})) {
        const key = typeof label === "string" ? label : label.one;
        expect([r.id, place, tables.en[key] !== undefined, tables.vi[key] !== undefined]).toEqual([r.id, place, true, true]);
        if (fold(tables.en[key]) !== fold(tables.en[r.label])) continue;
        said.push(`${r.id} ${place}`);
        if (fold(tables.vi[key]) !== fold(tables.vi[r.label])) drift.push(`${r.id} in ${place}: "${tables.vi[key]}" but "${tables.vi[r.label]}"`);
      }
    expect(drift).toEqual([]);
    // Guards the rule itself: the item menu's tag entries are among the rows it reads.
    expect(said).toEqual(expect.arrayContaining(["tags.copy items", "tags.paste items"]));
  });

  test.each(["win", "mac"] as Platform[])("no two rows hold one default key in one context (%s)", (platform) => {
    setShortcutPlatform(platform);
    const holder = new Map<string, string>();
    const clashes: string[] = [];
    for (const r of commandRows())
      for (const b of r.defaults)
        for (const c of contextsOf(r, b)) {
          const other = holder.get(`${c} ${b}`);
          if (other !== undefined && other !== r.id) clashes.push(`${b} in ${c}: ${other} and ${r.id}`);
          holder.set(`${c} ${b}`, r.id);
        }
    expect(clashes).toEqual([]);
  });

  test("the Preferences list the rebindable commands, and only they take the user's keys", () => {
    expect(shortcutTable().map((d) => d.id)).toEqual(commandRows().filter((r) => r.kind === "command").map((r) => r.id));
    expect(commandRows().filter((r) => r.kind !== "command").map((r) => r.id)).toEqual([
      "item.copyFolderPath",
      "item.exportPack",
      "item.combine",
      "item.duplicate",
      "lockNow",
      ...ids.filter((id) => id.startsWith("key.")),
    ]);
  });

  // A window key reads the press by its typed key, a binding by its code: both must name the same keys.
  const pressOf = (binding: string): KeyPress => {
    const parts = binding.split("+");
    const code = parts.pop()!;
    const key = code === "Space" ? " " : /^Key[A-Z]$/.test(code) ? code.slice(3).toLowerCase() : /^Digit\d$/.test(code) ? code.slice(5) : code === "Equal" ? "=" : code === "Minus" ? "-" : code;
    const mod = parts.includes("Mod");
    return { key, code, ctrlKey: mod, metaKey: false, altKey: parts.includes("Alt"), shiftKey: parts.includes("Shift") };
  };

  test("each fixed key is read as its own row, where the row holds it", () => {
    const wrong: string[] = [];
    for (const r of commandRows().filter((x) => x.kind === "fixed"))
      for (const b of r.defaults)
        for (const c of contextsOf(r, b)) {
          const read = c === "sidebar" ? fixedSidebarKey(pressOf(b), false) : fixedKeyAction(pressOf(b), c, false, "preview");
          const got = read === null ? null : typeof read === "string" ? read : `key.${read.type}`;
          // Up and Down belong to the viewer and quick look, which leave them alone.
          const want = r.id === "key.step" && /Arrow(Up|Down)$/.test(b) ? null : r.id;
          if (got !== want) wrong.push(`${b} in ${c}: ${got} for ${r.id}`);
        }
    expect(wrong).toEqual([]);
  });

  // What a US keyboard types for each key, alone and with Shift: the window reads
  // some keys by what they type, the bindings by where they are.
  const US: Record<string, [string, string]> = {
    Digit0: ["0", ")"], Digit1: ["1", "!"], Digit2: ["2", "@"], Digit3: ["3", "#"], Digit4: ["4", "$"],
    Digit5: ["5", "%"], Digit6: ["6", "^"], Digit7: ["7", "&"], Digit8: ["8", "*"], Digit9: ["9", "("],
    Equal: ["=", "+"], Minus: ["-", "_"], BracketLeft: ["[", "{"], BracketRight: ["]", "}"], Backslash: ["\\", "|"],
    Semicolon: [";", ":"], Quote: ["'", '"'], Backquote: ["`", "~"], Slash: ["/", "?"], Period: [".", ">"], Comma: [",", "<"],
    Space: [" ", " "], NumpadAdd: ["+", "+"], NumpadSubtract: ["-", "-"], NumpadMultiply: ["*", "*"], NumpadDivide: ["/", "/"],
    NumpadEnter: ["Enter", "Enter"], NumpadDecimal: [".", "."],
  };
  const everyPress = (): KeyPress[] => {
    const codes = [
      ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ".split("").map((l) => "Key" + l),
      ...Array.from({ length: 10 }, (_, i) => `Numpad${i}`),
      ...Array.from({ length: 24 }, (_, i) => `F${i + 1}`),
      ...["Enter", "Backspace", "Delete", "Tab", "Escape", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Insert"],
      ...Object.keys(US),
    ];
    const typed = (code: string, shift: boolean) => {
      if (/^Key[A-Z]$/.test(code)) return shift ? code.slice(3) : code.slice(3).toLowerCase();
      if (/^Numpad\d$/.test(code)) return code.slice(6);
      return US[code]?.[shift ? 1 : 0] ?? code;
    };
    const out: KeyPress[] = [];
    for (const code of codes)
      for (let m = 0; m < 8; m++) {
        const [ctrlKey, altKey, shiftKey] = [!!(m & 1), !!(m & 2), !!(m & 4)];
        out.push({ code, key: typed(code, shiftKey), ctrlKey, metaKey: false, altKey, shiftKey });
      }
    return out;
  };

  test.each(["preview", "scroll"] as const)("every key the window reads as a fixed key is held by that key's row, where it reads it (Space %s)", (spaceMode) => {
    const presses = everyPress();
    const unheld: string[] = [];
    let read = 0;
    for (const c of ["grid", "quick", "viewer"] as const)
      for (const p of presses) {
        const action = fixedKeyAction(p, c, false, spaceMode);
        if (action === null) continue;
        read++;
        const binding = bindingOfEvent(p);
        // With the setting "Space scrolls", Space in the grid scrolls: the key stays quick look's row.
        const id = spaceMode === "scroll" && c === "grid" && binding === "Space" && action.type === "scrollPage" ? "key.quickLook" : `key.${action.type}`;
        const row = commandRows().find((r) => r.id === id);
        const held = !!row && binding !== null && row.defaults.includes(binding) && contextsOf(row, binding).includes(c);
        if (!held) unheld.push(`${binding ?? p.code} in ${c} as ${action.type}`);
      }
    expect(unheld).toEqual([]);
    // Guards the walk itself: it reached the keys the window does read.
    expect(read).toBeGreaterThan(100);
  });

  const WHERE: Record<ShortcutContext, CommandId> = { grid: "compare", quick: "view.showName", viewer: "zoom.fit", sidebar: "folder.moveUp" };

  test("no command may take a key the window or the item menu holds, nor swap it away", () => {
    const taken: string[] = [];
    for (const r of commandRows().filter((x) => x.kind !== "command"))
      for (const b of r.defaults)
        for (const c of contextsOf(r, b)) {
          const want = r.kind === "menu" ? { kind: "menu", id: r.id } : { kind: "fixed" };
          const got = setBinding({}, WHERE[c], b, true);
          if (JSON.stringify(got) !== JSON.stringify({ ok: false, conflict: want })) taken.push(`${b} in ${c} (${r.id}): ${JSON.stringify(got)}`);
        }
    expect(taken).toEqual([]);
  });

  test("Ctrl+Alt+L is \"Lock Now\" wherever the window has the focus: no command can have it, and a stored one is dropped", () => {
    for (const id of Object.values(WHERE)) expect([id, conflictOf(id, "Mod+Alt+KeyL", {})]).toEqual([id, { kind: "menu", id: "lockNow" }]);
    expect(parseOverrides({ "tags.copy": ["Mod+Alt+KeyL", "KeyY"], "folder.moveUp": ["Mod+Alt+KeyL"] })).toEqual({ "tags.copy": ["KeyY"], "folder.moveUp": [] });
    // The application menu listens for it; the window's key handler leaves it alone.
    expect(["grid", "quick", "viewer", "sidebar"].map((c) => menuKeyFor("Mod+Alt+KeyL", c as ShortcutContext))).toEqual([null, null, null, null]);
  });

  test.each([
    ["Ctrl+Alt+L is it", { code: "KeyL", key: "l", ctrlKey: true, altKey: true }, false, "lockNow"],
    ["Ctrl+Alt+L in a text field is it", { code: "KeyL", key: "l", ctrlKey: true, altKey: true }, true, "lockNow"],
    ["Cmd+Alt+L is it", { code: "KeyL", key: "¬", metaKey: true, altKey: true }, false, "lockNow"],
    ["Ctrl+Alt+Shift+L is not", { code: "KeyL", key: "L", ctrlKey: true, altKey: true, shiftKey: true }, false, null],
    ["Ctrl+L is not", { code: "KeyL", key: "l", ctrlKey: true }, false, null],
    ["Alt+L is not", { code: "KeyL", key: "l", altKey: true }, false, null],
    ["Ctrl+Alt+Shift+C, the item menu's, is not", { code: "KeyC", key: "C", ctrlKey: true, altKey: true, shiftKey: true }, false, null],
  ])("the application menu's key: %s", (_, press, inField, want) => {
    expect(appKeyFor(press, inField)).toBe(want);
  });

  test("Ctrl+Alt+Shift+C is \"Folder path\": another command cannot have it, and a stored one is dropped", () => {
    expect(conflictOf("tags.copy", "Mod+Alt+Shift+KeyC", {})).toEqual({ kind: "menu", id: "item.copyFolderPath" });
    expect(setBinding({}, "tags.copy", "Mod+Alt+Shift+KeyC", true)).toEqual({ ok: false, conflict: { kind: "menu", id: "item.copyFolderPath" } });
    expect(parseOverrides({ "tags.copy": ["Mod+Alt+Shift+KeyC", "KeyY"] })).toEqual({ "tags.copy": ["KeyY"] });
    expect(menuKeyFor("Mod+Alt+Shift+KeyC", "viewer")).toBe("item.copyFolderPath");
    expect(menuKeyFor("Mod+Alt+Shift+KeyC", "sidebar")).toBeNull();
  });
});
