// The window's commands, one row each: the commands a user may rebind, the
// menus' own keys, and the fixed keys of the window and of the sidebar.
// A row holds its name, its default keys, where it applies, whether it fires
// in a text field, and what it does. The key handlers, the menus, the help
// popover and the Preferences' key list read these rows, and the conflict
// check reads every key they hold, so a key the window acts on is never given
// to a second command unseen.
import type { UiSettings } from "../../../settings/uiSettings";
import type { ItemList } from "./itemList";
import type { Location, SystemKey } from "./location";
import { idRange } from "./selection";
import { arrowTarget, type KeyAction, type LabelColor } from "./windowKeys";

export type ShortcutContext = "grid" | "quick" | "viewer" | "sidebar";
export type WindowContext = Exclude<ShortcutContext, "sidebar">;
export type Binding = string;
export type Platform = "mac" | "win";

type Toggle = "filterOpen" | "showSidebar" | "showInspector" | "showName" | "showInfo";

/** What the window's rows read: the window as it is when the key or the call comes. */
export interface WindowState {
  /** How many items are selected. */
  readonly selected: number;
  readonly viewerOpen: boolean;
  readonly quickOpen: boolean;
  readonly focus: number | null;
  readonly anchor: number | null;
  readonly items: ItemList;
  readonly location: Location;
  /** The virtual folder items were last added to, while it still exists. */
  readonly lastFolder: number | null;
  readonly settings: Pick<UiSettings, Toggle>;
}

/** What an open viewer lets the keys do. */
export interface ViewerControls {
  zoom100: () => void;
  fit: () => void;
  zoomStep: (dir: 1 | -1) => void;
  flip: () => void;
  rotate: () => void;
}

/** Everything a window row acts through: the controller gives the real one. */
export interface WindowHost {
  now: () => WindowState;
  /** The items a command acts on: quick look's, else the viewer's, else the selection. */
  targets: () => number[];
  /** The viewer's controls while it is mounted. */
  viewer: () => ViewerControls | null;
  navigate: (to: Location) => void;
  updateSettings: (patch: Partial<UiSettings>) => void;
  openFilterSection: (section: string) => void;
  clearFilter: () => void;
  /** Focuses the search field and selects its text. */
  focusSearch: () => void;
  openPicker: (mode: "add" | "goto", ids: number[]) => void;
  addToVFolder: (folder: number, ids: number[]) => void;
  removeFromVFolder: (folder: number, ids: number[]) => void;
  /** Shows the sidebar and asks it for a new top-level folder. */
  newFolder: () => void;
  /** Shows the sidebar and opens its library menu. */
  openLibraryMenu: () => void;
  openExport: (ids: number[], mode: "computer" | "format") => void;
  /** False while the window's own dialogs cannot open. */
  openPreferences: () => boolean;
  newSmartFolder: () => boolean;
  /** The thumbnails' zoom. */
  zoomStep: (dir: 1 | -1) => void;
  setZoom: (zoom: number) => void;
  selectAll: () => void;
  /** The selection becomes `ids`; the anchor and the focus stay unless given. */
  select: (ids: number[], at?: { anchor?: number; focus?: number }) => void;
  scrollToIndex: (index: number) => void;
  scrollPage: (dir: 1 | -1) => void;
  verticalNeighbour: (index: number, dir: 1 | -1) => number | null;
  trash: (ids: number[]) => void;
  refreshThumbs: (ids: number[]) => void;
  copyPaths: (ids: number[]) => void;
  copyFolderPaths: (ids: number[]) => void;
  copyFiles: (ids: number[]) => void;
  reveal: (ids: number[]) => void;
  openDefault: (ids: number[]) => void;
  openNewWindow: (ids: number[]) => void;
  pin: (ids: number[]) => void;
  copyTags: (ids: number[]) => void;
  pasteTags: (ids: number[]) => void;
  rate: (ids: number[], rating: number) => void;
  label: (ids: number[], color: LabelColor) => void;
  openCompare: (ids: number[]) => void;
  openCull: () => void;
  openPresentation: () => void;
  openQuick: (id: number) => void;
  openViewer: (id: number) => void;
  closeQuick: () => void;
  closeViewer: () => void;
  stepView: (delta: 1 | -1) => void;
  goBack: () => void;
  /** Shows the inspector and starts renaming there. */
  askRename: () => void;
  /** Shows the inspector and opens its tag field. */
  askAddTag: () => void;
  undo: (redo: boolean) => void;
  toggleSubfolders: () => void;
  toggleGrayscale: () => void;
  toggleOnTop: () => void;
  togglePlugins: () => void;
  toggleActions: () => void;
  /** Whether the page has text of its own selected, which its copy would take. */
  textSelected: () => boolean;
}

/** What the application menu's keys act through. */
export interface AppHost {
  lockNow: () => void;
}

export type FolderMove = "up" | "down" | "top" | "bottom";

/**
 * A sidebar row, or the sidebar's top level: what its keys and its menu's
 * entries may do there; a missing member is a key the row leaves alone.
 */
export interface SidebarRowHost {
  rename?: () => void;
  remove?: () => void;
  /** A new folder beside this one (at the top level: a top-level folder). */
  newFolder?: () => void;
  /** A new smart folder beside this one. */
  newSmartFolder?: () => void;
  newSubfolder?: () => void;
  /** A folder's auto-tags, a smart folder's rules. */
  autoTag?: () => void;
  move?: (how: FolderMove) => void;
  toggleAll?: () => void;
}

/** True when handled; false lets the key go on, as if no command had it. */
export type WindowAction = (h: WindowHost) => boolean | void;
export type SidebarAction = (r: SidebarRowHost) => boolean;

/** Default keys; the Mac's own where they differ. */
export type Keys = readonly Binding[] | { readonly mac: readonly Binding[]; readonly win: readonly Binding[] };

/** The menus whose entries are rows: the item menu, the sidebar's menus of a row and of its top level, the application menu. */
export type MenuPlace = "items" | "folder" | "smartFolder" | "group" | "sidebar" | "app";

/** An entry's label: one translation key, or one for a single item and one ("{n}") for several. */
export type MenuLabel = string | { readonly one: string; readonly many: string };

interface RowBase {
  /** Translation key of the row's name. */
  label: string;
  /** How the menus that carry the row name it, where they do not say its name. */
  menu?: Readonly<Partial<Record<MenuPlace, MenuLabel>>>;
  keys: Keys;
  when: readonly ShortcutContext[];
  /** Narrower contexts for single default keys. */
  defaultWhen?: Readonly<Record<Binding, readonly ShortcutContext[]>>;
  /** May fire while a text field has the focus (only with Mod). */
  inInputs?: boolean;
}

type Acts =
  | { run: WindowAction; sidebar?: never }
  | { run?: never; sidebar: SidebarAction }
  | { run: WindowAction; sidebar: SidebarAction };

/** A command the user may give other keys. */
export type CommandRow = RowBase & { kind: "command" } & Acts;
/** A menu entry's own key: never rebound, and a clash with it names it. */
export type MenuRow = RowBase & { kind: "menu"; run: WindowAction };
/** The application menu's entry key: a menu row that holds its key wherever the window has the focus. */
export type AppKeyRow = RowBase & { kind: "menu"; when: typeof EVERYWHERE; app: (h: AppHost) => void };
/** A fixed key of the window, carried out with the meaning the press had. */
export type WindowKeyRow<T extends KeyAction["type"]> = RowBase & {
  kind: "fixed";
  press: (h: WindowHost, a: Extract<KeyAction, { type: T }>) => void;
};
export type SidebarKeyRow = RowBase & { kind: "fixed"; sidebar: SidebarAction };

type Extra = Pick<RowBase, "defaultWhen" | "inInputs" | "menu">;

const G3 = ["grid", "quick", "viewer"] as const;
const GQ = ["grid", "quick"] as const;
const GRID = ["grid"] as const;
const QV = ["quick", "viewer"] as const;
const VIEW = ["viewer"] as const;
const SIDE = ["sidebar"] as const;
const EVERYWHERE = ["grid", "quick", "viewer", "sidebar"] as const;
const IN = { inInputs: true } as const;

function command(label: string, keys: Keys, when: readonly WindowContext[], run: WindowAction, extra: Extra = {}): CommandRow {
  return { kind: "command", label, keys, when, run, ...extra };
}

function sidebarCommand(label: string, keys: Keys, sidebar: SidebarAction, extra: Extra = {}): CommandRow {
  return { kind: "command", label, keys, when: SIDE, sidebar, ...extra };
}

/** A command of the window that a sidebar row's menu carries out on that row too, where its key may not reach. */
function windowAndSidebar(
  label: string,
  keys: Keys,
  when: readonly ShortcutContext[],
  run: WindowAction,
  sidebar: SidebarAction,
  extra: Extra = {},
): CommandRow {
  return { kind: "command", label, keys, when, run, sidebar, ...extra };
}

const inItemMenu = (label: MenuLabel): Extra => ({ menu: { items: label } });

/** Calls the member when the row has it. */
function either<A extends unknown[]>(f: ((...a: A) => void) | undefined, ...a: A): boolean {
  if (!f) return false;
  f(...a);
  return true;
}

const toggle = (key: Toggle): WindowAction => (h) => h.updateSettings({ [key]: !h.now().settings[key] });
const place = (key: SystemKey): WindowAction => (h) => h.navigate({ kind: "system", key });
const filterAt = (section: string): WindowAction => (h) => h.openFilterSection(section);
const layout = (value: UiSettings["layout"]): WindowAction => (h) => h.updateSettings({ layout: value });
const move = (how: FolderMove): SidebarAction => (r) => either(r.move, how);

const zoom = (dir: 1 | -1): WindowAction => (h) => {
  if (h.now().viewerOpen) h.viewer()?.zoomStep(dir);
  else h.zoomStep(dir);
};

const exportTo = (mode: "computer" | "format"): WindowAction => (h) => {
  const ids = h.targets();
  if (ids.length === 0) return false;
  h.openExport(ids, mode);
};

const panels: WindowAction = (h) => {
  const s = h.now().settings;
  const both = s.showSidebar && s.showInspector;
  h.updateSettings({ showSidebar: !both, showInspector: !both });
};

/** The rebindable commands, in the order that decides which of two wins a key. */
const COMMANDS = {
  search: command("sc.search", ["Mod+KeyF"], G3, (h) => h.focusSearch(), IN),
  "zoom.in": command("pf.zoomIn", ["Mod+Equal"], G3, zoom(1)),
  "zoom.out": command("pf.zoomOut", ["Mod+Minus"], G3, zoom(-1)),
  "zoom.actual": command("pf.actualSize", ["Mod+Digit0"], G3, (h) => {
    if (h.now().viewerOpen) h.viewer()?.zoom100();
    else h.setZoom(150);
  }),
  "zoom.fit": command("viewer.zoomFit", ["Mod+Digit9"], VIEW, (h) => h.viewer()?.fit()),
  "folder.goto": command("picker.gotoTitle", ["Mod+KeyJ", "KeyJ"], G3, (h) => h.openPicker("goto", []), {
    ...IN,
    defaultWhen: { KeyJ: GRID },
  }),
  "folder.addTo": command(
    "pf.addToFolders",
    ["Mod+Shift+KeyJ"],
    G3,
    (h) => {
      const ids = h.targets();
      if (ids.length > 0) h.openPicker("add", ids);
    },
    { ...IN, ...inItemMenu("m.addFolders") },
  ),
  "folder.create": windowAndSidebar(
    "pf.createFolder",
    ["Mod+Shift+KeyN"],
    ["grid", "sidebar"],
    (h) => h.newFolder(),
    (r) => either(r.newFolder),
    { menu: { folder: "sb.newFolder", sidebar: "sb.newFolder" } },
  ),
  "smart.create": windowAndSidebar(
    "pf.createASmartFolder",
    ["Mod+Alt+Shift+KeyN"],
    G3,
    (h) => h.newSmartFolder(),
    (r) => either(r.newSmartFolder),
    { ...IN, menu: { smartFolder: "m.newSmart", sidebar: "m.newSmart" } },
  ),
  "filter.toggle": command("pf.toggleFilter", ["Mod+Shift+KeyF"], G3, toggle("filterOpen"), IN),
  "filter.tags": command("pf.openTagsFilter", ["Mod+Shift+KeyT"], G3, filterAt("tags"), IN),
  "library.switch": command("pf.switchLibrary", ["Mod+KeyL"], G3, (h) => h.openLibraryMenu(), IN),
  "edit.undo": command("sc.undo", ["Mod+KeyZ"], G3, (h) => h.undo(false)),
  "edit.redo": command("sc.redo", ["Mod+Shift+KeyZ"], G3, (h) => h.undo(true)),
  "folder.rename": sidebarCommand("sc.folderRename", ["Mod+KeyR", "F2", "Enter"], (r) => either(r.rename), {
    menu: { folder: "sb.rename", smartFolder: "sb.rename", group: "sb.rename" },
  }),
  "folder.moveUp": sidebarCommand("sc.folderMoveUp", ["Mod+BracketRight"], move("up")),
  "folder.moveTop": sidebarCommand("sc.folderMoveTop", ["Mod+Shift+BracketRight"], move("top")),
  "folder.moveDown": sidebarCommand("sc.folderMoveDown", ["Mod+BracketLeft"], move("down")),
  "folder.moveBottom": sidebarCommand("sc.folderMoveBottom", ["Mod+Shift+BracketLeft"], move("bottom")),
  "folder.toggleAll": sidebarCommand("sc.folderToggleAll", ["Shift+Digit8", "NumpadMultiply", "Slash"], (r) => either(r.toggleAll)),
  "panels.sidebar": command("sc.panelsSidebar", ["Mod+Alt+Digit1"], G3, toggle("showSidebar")),
  "panels.inspector": command("sc.panelsInspector", ["Mod+Alt+Digit2"], G3, toggle("showInspector")),
  "panels.all": command("sc.panelsAll", ["Mod+Alt+Digit3"], G3, panels),
  "view.showName": command("sc.viewShowName", ["Mod+Alt+Digit4"], GQ, toggle("showName")),
  "view.showInfo": command("sc.viewShowInfo", ["Mod+Alt+Digit5"], GQ, toggle("showInfo")),
  "view.subfolder": command("sc.viewSubfolder", ["Mod+Alt+Digit7"], GQ, (h) => {
    if (h.now().location.kind !== "vfolder") return false;
    h.toggleSubfolders();
  }),
  "search.all": command(
    "sc.searchAll",
    ["Mod+Alt+KeyF"],
    G3,
    (h) => {
      h.navigate({ kind: "all" });
      h.focusSearch();
    },
    IN,
  ),
  "filter.clear": command("sc.filterClear", ["Mod+Alt+Shift+KeyF"], G3, (h) => h.clearFilter(), IN),
  "filter.add": command("sc.filterAdd", ["Alt+KeyF"], GQ, filterAt("plus")),
  "filter.color": command("sc.filterColor", ["Alt+KeyC"], GQ, filterAt("color")),
  "filter.tagsPanel": command("sc.filterTagsPanel", ["Alt+KeyT"], GQ, filterAt("tags")),
  "filter.shape": command("sc.filterShape", ["Alt+KeyS"], GQ, filterAt("shape")),
  "filter.rating": command("sc.filterRating", ["Alt+KeyR"], GQ, filterAt("rating")),
  "filter.types": command("sc.filterTypes", ["Alt+KeyE"], GQ, filterAt("types")),
  "filter.dateAdded": command("sc.filterDateAdded", ["Alt+KeyD"], GQ, filterAt("dateAdded")),
  "filter.ai": command("sc.filterAi", ["Alt+KeyA"], GQ, filterAt("ai")),
  "nav.all": command("sys.all", ["Mod+Digit1"], G3, (h) => h.navigate({ kind: "all" })),
  "nav.uncategorized": command("sys.uncategorized", ["Mod+Digit2"], G3, place("uncategorized")),
  "nav.untagged": command("sys.untagged", ["Mod+Digit3"], G3, place("untagged")),
  "nav.recent": command("sc.navRecent", ["Mod+Digit4"], G3, place("recent")),
  "nav.random": command("sys.random", ["Mod+Digit5"], G3, place("random")),
  "nav.allTags": command("sys.allTags", ["Mod+Digit6"], G3, place("allTags")),
  "layout.waterfall": command("sc.layoutWaterfall", ["Alt+Digit1"], G3, layout("waterfall")),
  "layout.justified": command("sc.layoutJustified", ["Alt+Digit2"], G3, layout("justified")),
  "layout.grid": command("sc.layoutGrid", ["Alt+Digit3"], G3, layout("grid")),
  "layout.list": command("sc.layoutList", ["Alt+Digit4"], G3, layout("list")),
  "panels.toggle": command("sc.panelsToggle", ["Tab"], G3, panels),
  "plugin.toggle": command("sc.pluginToggle", ["KeyP"], ["grid", "viewer"], (h) => h.togglePlugins()),
  preferences: command("pf.preferences", ["Mod+Comma"], G3, (h) => h.openPreferences()),
  "select.all": command("sc.selectAll", ["Mod+KeyA"], GQ, (h) => h.selectAll()),
  "tags.add": command("sc.tagsAdd", ["KeyT"], GRID, (h) => {
    if (h.now().selected === 0) return false;
    h.askAddTag();
  }),
  "tags.copy": command("sc.tagsCopy", ["Mod+Shift+KeyC"], G3, (h) => h.copyTags(h.targets()), inItemMenu("m.copyTags")),
  "tags.paste": command("sc.tagsPaste", ["Mod+Shift+KeyV"], G3, (h) => h.pasteTags(h.targets()), inItemMenu("m.pasteTags")),
  "folder.addSelected": command("sc.folderAddSelected", ["KeyF"], GRID, (h) => {
    const ids = h.targets();
    if (h.now().selected === 0 || ids.length === 0) return false;
    h.openPicker("add", ids);
  }),
  "folder.addLast": command(
    "sc.folderAddLast",
    ["Shift+KeyD"],
    GRID,
    (h) => {
      const last = h.now().lastFolder;
      if (last !== null) h.addToVFolder(last, h.targets());
    },
    inItemMenu("m.addLast"),
  ),
  "item.rename": command(
    "sc.itemRename",
    ["Mod+KeyR"],
    G3,
    (h) => {
      const s = h.now();
      if (s.selected === 0 && !s.viewerOpen) return false;
      h.askRename();
    },
    inItemMenu({ one: "m.rename", many: "m.renameN" }),
  ),
  // Plain Delete trashes everywhere but on a Mac, where it is Fn+Backspace.
  "item.trash": command(
    "sc.itemTrash",
    { win: ["Mod+Backspace", "Mod+Delete", "Delete"], mac: ["Mod+Backspace", "Mod+Delete"] },
    G3,
    (h) => h.trash(h.targets()),
    inItemMenu("m.trash"),
  ),
  "item.removeFromFolder": command(
    "sc.itemRemoveFromFolder",
    ["Mod+Shift+Backspace", "Mod+Shift+Delete"],
    G3,
    (h) => {
      const at = h.now().location;
      if (at.kind !== "vfolder") return false;
      h.removeFromVFolder(at.id, h.targets());
    },
    inItemMenu("m.removeFromThis"),
  ),
  "item.openDefault": command("sc.itemOpenDefault", ["Shift+Enter"], G3, (h) => h.openDefault(h.targets()), inItemMenu("m.openDefault")),
  "item.reveal": command("sc.itemReveal", ["Mod+Enter"], G3, (h) => h.reveal(h.targets()), inItemMenu("m.reveal")),
  "item.copyPath": command("sc.itemCopyPath", ["Mod+Alt+KeyC"], G3, (h) => h.copyPaths(h.targets()), inItemMenu("m.copyPath")),
  "item.refreshThumb": command(
    "sc.itemRefreshThumb",
    ["Mod+Alt+KeyR"],
    G3,
    (h) => h.refreshThumbs(h.targets()),
    inItemMenu("m.refreshThumb"),
  ),
  "item.pin": command(
    "sc.itemPin",
    ["Shift+KeyP"],
    G3,
    (h) => {
      const ids = h.targets();
      if (ids.length === 0) return false;
      h.pin(ids);
    },
    inItemMenu("pin.menu"),
  ),
  "item.openNewWindow": command(
    "sc.itemOpenNewWindow",
    ["Mod+KeyO"],
    G3,
    (h) => h.openNewWindow(h.targets()),
    inItemMenu("m.openNewWindow"),
  ),
  // With nothing to copy the key is still taken: the page's own copy, with no
  // text selected, would empty the clipboard. Text the user selected on the
  // page is left to that copy.
  "item.copyFile": command(
    "sc.itemCopyFile",
    ["Mod+KeyC"],
    G3,
    (h) => {
      const s = h.now();
      if (s.selected === 0 && !s.viewerOpen && !s.quickOpen) return !h.textSelected();
      h.copyFiles(h.targets());
    },
    inItemMenu("m.copyFile"),
  ),
  "actions.toggle": command("sc.actions", ["KeyG"], GRID, (h) => h.toggleActions()),
  "view.grayscale": command("m.grayscale", ["Mod+Alt+KeyG"], G3, (h) => h.toggleGrayscale()),
  "view.presentation": command("m.presentation", ["F5"], G3, (h) => {
    if (h.now().items.length === 0) return false;
    h.openPresentation();
  }),
  "window.onTop": command("ins.onTopOn", ["Shift+KeyT"], G3, (h) => h.toggleOnTop()),
  compare: command("sc.compare", ["KeyC"], GRID, (h) => h.openCompare(h.targets()), inItemMenu("m.compare")),
  cull: command("sc.cull", ["KeyK"], GRID, (h) => h.openCull(), inItemMenu("m.culling")),
  "viewer.flip": command("sc.viewerFlip", ["Shift+KeyF"], VIEW, (h) => {
    h.viewer()?.flip();
    return h.now().viewerOpen;
  }),
  "viewer.rotate": command("sc.viewerRotate", ["Shift+KeyR"], VIEW, (h) => {
    h.viewer()?.rotate();
    return h.now().viewerOpen;
  }),
  "export.computer": command("sc.exportComputer", ["Mod+KeyE"], G3, exportTo("computer"), inItemMenu("m.exportComputer2")),
  "export.format": command("sc.exportFormat", ["Shift+KeyE"], G3, exportTo("format"), inItemMenu("m.exportFormat")),
} satisfies Record<string, CommandRow>;

/**
 * The item menu's entry that nothing runs: this program never combines,
 * duplicates or packs the user's files. Its key stays its own, so the caption
 * the entry shows never names another command's key, and pressing it does
 * nothing.
 */
const unavailable = (label: string, key: Binding): MenuRow => ({ kind: "menu", label, keys: [key], when: G3, run: () => false });

/** Keys of the item menu's entries that have no rebindable command. */
const MENU_KEYS = {
  "item.copyFolderPath": {
    kind: "menu",
    label: "m.copyFolderPath",
    keys: ["Mod+Alt+Shift+KeyC"],
    when: G3,
    run: (h) => h.copyFolderPaths(h.targets()),
  },
  "item.exportPack": unavailable("m.exportPack2", "Mod+Shift+KeyE"),
  "item.combine": unavailable("m.combine", "Mod+Shift+KeyM"),
  "item.duplicate": unavailable("m.duplicate2", "Mod+KeyD"),
} satisfies Record<string, MenuRow>;

/**
 * Keys of the application menu's entries. Its button sits in the sidebar, but
 * its keys hold in every context and in text fields too, so no command can
 * take them anywhere; the menu listens for them itself (`appKeyFor`).
 */
const APP_KEYS = {
  lockNow: { kind: "menu", label: "m.lockNow", keys: ["Mod+Alt+KeyL"], when: EVERYWHERE, inInputs: true, app: (h) => h.lockNow() },
} satisfies Record<string, AppKeyRow>;

const digits = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `Digit${from + i}`);
const withShift = (keys: readonly Binding[]) => [...keys, ...keys.map((k) => "Shift+" + k)];
const ARROWS = withShift(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

/** Opens the focus item, when there is one. */
const atFocus = (open: (h: WindowHost, id: number) => void) => (h: WindowHost) => {
  const focus = h.now().focus;
  if (focus !== null) open(h, focus);
};

type WindowKeyRows = { [T in KeyAction["type"] as `key.${T}`]: WindowKeyRow<T> };

/**
 * The window's fixed keys, by what they do. `keys` are the bindings no
 * command may take there; the press itself is read by `fixedKeyAction`.
 */
const WINDOW_KEYS = {
  // Outside the viewer: quick look shows the grid's thumbnails under it.
  "key.zoomStep": { kind: "fixed", label: "sc.zoomGridKeys", keys: ["Equal", "Minus"], when: GQ, press: (h, a) => h.zoomStep(a.dir) },
  "key.rate": {
    kind: "fixed",
    label: "filter.rating",
    keys: withShift(digits(0, 5)),
    when: G3,
    press: (h, a) => {
      h.rate(h.targets(), a.rating);
      if (!a.advance) return;
      const s = h.now();
      if (s.viewerOpen || s.quickOpen) {
        h.stepView(1);
        return;
      }
      if (s.focus === null) return;
      const i = s.items.indexOf(s.focus) + 1;
      if (i <= 0 || i >= s.items.length) return;
      const id = s.items.idAt(i);
      h.select([id], { anchor: id, focus: id });
      h.scrollToIndex(i);
    },
  },
  "key.label": { kind: "fixed", label: "sc.labels", keys: withShift(digits(6, 9)), when: G3, press: (h, a) => h.label(h.targets(), a.color) },
  "key.close": {
    kind: "fixed",
    label: "sc.exitViewer",
    keys: ["Escape", "Enter", "Space"],
    when: QV,
    defaultWhen: { Space: ["quick"] },
    press: (h) => {
      if (h.now().viewerOpen) h.closeViewer();
      else h.closeQuick();
    },
  },
  // The viewer keeps Space from the page; a video takes it before this row.
  "key.nothing": { kind: "fixed", label: "pf.spacebarBehavior", keys: ["Space"], when: VIEW, press: () => {} },
  // Up and Down are held here too: they do nothing in the viewer yet belong to it.
  "key.step": { kind: "fixed", label: "sc.prevNextViewer", keys: [...ARROWS, "KeyA", "KeyD"], when: QV, press: (h, a) => h.stepView(a.delta) },
  "key.scrollPage": {
    kind: "fixed",
    label: "pf.scrollList",
    keys: ["Shift+Space", "PageUp", "PageDown"],
    when: GRID,
    press: (h, a) => h.scrollPage(a.dir),
  },
  "key.quickLook": { kind: "fixed", label: "pf.quickPreview", keys: ["Space"], when: GRID, press: atFocus((h, id) => h.openQuick(id)) },
  "key.openViewer": { kind: "fixed", label: "pf.openItemDetail", keys: ["Enter"], when: GRID, press: atFocus((h, id) => h.openViewer(id)) },
  "key.back": { kind: "fixed", label: "sc.historyBack", keys: ["Backspace"], when: GRID, press: (h) => h.goBack() },
  "key.clearSelection": { kind: "fixed", label: "sc.clearSelection", keys: ["Escape"], when: GRID, press: (h) => h.select([]) },
  "key.arrow": {
    kind: "fixed",
    label: "pf.selectNextPreviousItem",
    keys: [...ARROWS, "KeyA", "KeyD"],
    when: GRID,
    press: (h, a) => {
      const s = h.now();
      const focusIndex = s.focus === null ? -1 : s.items.indexOf(s.focus);
      const to = arrowTarget(a.dir, focusIndex, s.items.length, (i, d) => h.verticalNeighbour(i, d));
      if (to === null) return;
      const id = s.items.idAt(to);
      const anchorAt = s.anchor === null ? -1 : s.items.indexOf(s.anchor);
      if (a.extend && anchorAt >= 0) h.select(idRange(s.items, anchorAt, to), { focus: id });
      else h.select([id], { anchor: id, focus: id });
      h.scrollToIndex(to);
    },
  },
} satisfies WindowKeyRows;

export type SidebarKeyId = "key.newSubfolder" | "key.autoTag" | "key.delete";

/** The focused sidebar row's fixed keys; the sidebar reads the press (`fixedSidebarKey`). */
const SIDEBAR_KEYS = {
  "key.newSubfolder": { kind: "fixed", label: "m.newSubfolder", keys: ["Alt+KeyN"], when: SIDE, sidebar: (r) => either(r.newSubfolder) },
  "key.autoTag": {
    kind: "fixed",
    label: "m.autoTag",
    menu: { smartFolder: "m.editRules" },
    keys: ["Mod+Shift+KeyR"],
    when: SIDE,
    sidebar: (r) => either(r.autoTag),
  },
  "key.delete": {
    kind: "fixed",
    label: "m.delete",
    menu: { folder: "m.removeFolder", smartFolder: "m.removeCollection", group: "m.removeCollection" },
    keys: { win: ["Mod+Backspace", "Mod+Delete", "Delete"], mac: ["Mod+Backspace", "Mod+Delete"] },
    when: SIDE,
    sidebar: (r) => either(r.remove),
  },
} satisfies Record<SidebarKeyId, SidebarKeyRow>;

export type CommandId = keyof typeof COMMANDS;
export type MenuKeyId = keyof typeof MENU_KEYS;
export type AppKeyId = keyof typeof APP_KEYS;
export type WindowKeyId = keyof typeof WINDOW_KEYS;
export type RowId = CommandId | MenuKeyId | AppKeyId | WindowKeyId | SidebarKeyId;
export type RowKind = "command" | "menu" | "fixed";

/** The sections put together; an id in two of them, which would hide one row, does not build. */
function joined<A extends object, B extends object>(a: A, b: B & Record<keyof A & keyof B, never>): A & B {
  return { ...a, ...b };
}

/** The whole table: the rebindable commands first and in their order, then the keys no one rebinds. */
const ROWS: Readonly<Record<RowId, RowBase & { kind: RowKind }>> = joined(
  joined(joined(joined(COMMANDS, MENU_KEYS), APP_KEYS), WINDOW_KEYS),
  SIDEBAR_KEYS,
);

/** One row as the key model reads it: its keys for one platform. */
export interface RowView {
  id: RowId;
  kind: RowKind;
  label: string;
  menu?: RowBase["menu"];
  defaults: readonly Binding[];
  when: readonly ShortcutContext[];
  defaultWhen?: Readonly<Record<Binding, readonly ShortcutContext[]>>;
  inInputs: boolean;
}

export function keysOn(keys: Keys, platform: Platform): readonly Binding[] {
  return "mac" in keys ? keys[platform] : keys;
}

/** Every row, in table order, with its keys on `platform`. */
export function rowViews(platform: Platform): RowView[] {
  return (Object.keys(ROWS) as RowId[]).map((id) => {
    const r = ROWS[id];
    const view: RowView = { id, kind: r.kind, label: r.label, defaults: keysOn(r.keys, platform), when: r.when, inInputs: r.inInputs === true };
    if (r.defaultWhen) view.defaultWhen = r.defaultWhen;
    if (r.menu) view.menu = r.menu;
    return view;
  });
}

export const isCommandId = (id: string): id is CommandId => Object.hasOwn(COMMANDS, id);
export const isMenuKeyId = (id: string): id is MenuKeyId => Object.hasOwn(MENU_KEYS, id);
export const isAppKeyId = (id: string): id is AppKeyId => Object.hasOwn(APP_KEYS, id);

/** Carries out a command or a menu key in the window; false when it is not the window's or not handled. */
export function runWindowRow(h: WindowHost, id: CommandId | MenuKeyId): boolean {
  const row: CommandRow | MenuRow = id in MENU_KEYS ? MENU_KEYS[id as MenuKeyId] : COMMANDS[id as CommandId];
  return row.run ? row.run(h) !== false : false;
}

/** Carries out an application menu's key. */
export function runAppKey(h: AppHost, id: AppKeyId): void {
  APP_KEYS[id].app(h);
}

/** Carries out the fixed key a press meant. */
export function runWindowKey(h: WindowHost, a: KeyAction): void {
  const row = WINDOW_KEYS[`key.${a.type}`] as WindowKeyRow<KeyAction["type"]>;
  row.press(h, a);
}

/** Carries out a command or a fixed key on the focused sidebar row; false lets the key go on. */
export function runSidebarRow(r: SidebarRowHost, id: CommandId | SidebarKeyId): boolean {
  const row: CommandRow | SidebarKeyRow = id in SIDEBAR_KEYS ? SIDEBAR_KEYS[id as SidebarKeyId] : COMMANDS[id as CommandId];
  return row.sidebar ? row.sidebar(r) : false;
}

/** The rows a window's menu entry may name, and those of a sidebar's. */
export type WindowRowId = CommandId | MenuKeyId;
export type SidebarRowId = CommandId | SidebarKeyId;
/** Where a sidebar menu's entry acts: a folder's row, a smart folder's, a group's, or the sidebar's top level. */
export type SidebarPlace = Extract<MenuPlace, "folder" | "smartFolder" | "group" | "sidebar">;

/**
 * What a menu entry that is a row runs, and on what: the window's row on the
 * items given (as if they were the targets), a sidebar row's on that row, or
 * an application menu's key.
 */
export type RowTarget =
  | { readonly row: WindowRowId; readonly window: WindowHost; readonly items: readonly number[] }
  | { readonly row: SidebarRowId; readonly sidebar: SidebarRowHost; readonly at: SidebarPlace }
  | { readonly row: AppKeyId; readonly app: AppHost };

const placeOf = (t: RowTarget): MenuPlace => ("window" in t ? "items" : "sidebar" in t ? t.at : "app");

/** The entry's label as the row names it in that menu: its translation key and, for several items, their number. */
export function entryLabel(t: RowTarget): { key: string; n?: number } {
  const label = ROWS[t.row].menu?.[placeOf(t)] ?? ROWS[t.row].label;
  if (typeof label === "string") return { key: label };
  const n = "window" in t ? t.items.length : 1;
  return n > 1 ? { key: label.many, n } : { key: label.one };
}

/** Carries out the row an entry names, on what it names; false when the row does not act there. */
export function runRowTarget(t: RowTarget): boolean {
  if ("window" in t) {
    const items = [...t.items];
    return runWindowRow({ ...t.window, targets: () => items }, t.row);
  }
  if ("sidebar" in t) return runSidebarRow(t.sidebar, t.row);
  runAppKey(t.app, t.row);
  return true;
}
