// The main window's interface settings: defaults, loading with migrations,
// and the zoom rules shared by the grid and the toolbar.
import { isPlainObject, readJson, writeJson } from "./storage";
import { StorageKeys } from "./storageKeys";

export type Theme = "gray" | "dark" | "light";
export type Layout = "waterfall" | "justified" | "grid" | "list";
export type SortKey =
  | "dateAdded"
  | "dateModified"
  | "dateCreated"
  | "title"
  | "extension"
  | "size"
  | "dimensions"
  | "rating"
  | "duration"
  | "random";

export interface WatermarkPreset {
  id: string;
  name: string;
  text: string;
  pos: string;
  opacity: number;
  scale: number;
  margin: number;
  color: [number, number, number];
}

export type ExportSizeMode = "maxWidth" | "maxHeight" | "maxLongEdge" | "minWidth" | "minHeight" | "maxShortEdge";

export interface ExportForm {
  format: string;
  quality: number;
  /** Null keeps the original size. */
  maxEdge: number | null;
  /** The edge `maxEdge` limits; the long edge when absent. */
  sizeMode?: ExportSizeMode;
  keepMetadata: boolean;
  stripGps: boolean;
  watermark: string | null;
}

/** What the export dialog keeps from its last export besides the form: where to, and its file-name rule. */
export interface ExportLast {
  dest: string | null;
  rename: { on: boolean; pattern: string; start: number };
}

/** What the conversion dialog keeps from its last run: where the copies went, and each kind's size limit. */
export interface ConvertLast {
  dest: "app" | "beside" | "folder";
  folder: string | null;
  /** By conversion kind; null keeps the original size. */
  maxEdge: Record<string, number | null>;
}

export interface UiSettings {
  theme: string;
  lang: "en" | "vi";
  sidebarW: number;
  inspectorW: number;
  showSidebar: boolean;
  showInspector: boolean;
  filterOpen: boolean;
  layout: Layout;
  zoom: number;
  sort: SortKey;
  asc: boolean;
  sortV: number;
  showName: boolean;
  showInfo: boolean;
  showExt: boolean;
  showExtLabel: boolean;
  gridFill: boolean;
  listCols: string[];
  filterPinned: string[];
  infoField: string;
  tagsView: "grid" | "list";
  tagSort: "az" | "za" | "countDesc" | "countAsc";
  tagGroupBy: "alphabet" | "groups";
  watermarks: WatermarkPreset[];
  showCounts: boolean;
  sidebarHidden: string[];
  sidebarV: number;
  doubleClick: "view" | "default";
  spaceMode: "preview" | "scroll";
  sidebarDouble: "rename" | "expand";
  dropMode: "ask" | "inplace" | "copy";
  copyDest: string | null;
  hideKinds: string[];
  viewerDefaultSize: "auto" | "100";
  viewerRememberPos: boolean;
  viewerWheel: "paging" | "scroll" | "zoom";
  viewerMiddleBtn: "none" | "openNewWindow";
  viewerRender: "smooth" | "pixelated";
  viewerTransparency: "hide" | "show";
  viewerHoverZoom: boolean;
  videoAutoplay: boolean;
  videoHoverPlay: boolean;
  videoLoopShort: boolean;
  videoRememberPos: boolean;
  videoStretch: boolean;
  uiZoom: number;
  menuIcon: boolean;
  soundDeleteFolder: boolean;
  soundDeleteItem: boolean;
  soundExtension: boolean;
  collectAsk: boolean;
  autoSelect: boolean;
  notifyDuplicates: boolean;
  notifyExtension: boolean;
  soundScreenshot: boolean;
  collectAskScreenshot: boolean;
  notifyScreenshot: boolean;
  exportForm: ExportForm;
  exportLast: ExportLast;
  convertLast: ConvertLast;
}

export const SIDEBAR_SYSTEM_ENTRIES = [
  "all",
  "uncategorized",
  "untagged",
  "recent",
  "random",
  "proofing",
  "allTags",
  "trash",
] as const;

/** The sidebar entries that always show. */
export const NEVER_HIDDEN_ENTRIES: ReadonlySet<string> = new Set(["all", "allTags"]);

export const UI_ZOOM_STEPS = [50, 75, 80, 90, 100, 110, 125, 150, 175, 200] as const;

export function defaultUiSettings(): UiSettings {
  return {
    theme: "gray",
    lang: "vi",
    sidebarW: 240,
    inspectorW: 200,
    showSidebar: true,
    showInspector: true,
    filterOpen: true,
    layout: "justified",
    zoom: 170,
    sort: "dateAdded",
    asc: false,
    sortV: 1,
    showName: false,
    showInfo: false,
    showExt: false,
    showExtLabel: false,
    gridFill: false,
    listCols: ["tags", "dimensions", "rating", "extension", "size", "dateModified"],
    filterPinned: ["color", "tags", "folder", "shape", "rating", "types"],
    infoField: "dimensions",
    tagsView: "grid",
    tagSort: "az",
    tagGroupBy: "alphabet",
    watermarks: [
      {
        id: "marlun",
        name: "MARLUN",
        text: "MARLUN",
        pos: "bottomRight",
        opacity: 0.5,
        scale: 0.2,
        margin: 0.03,
        color: [255, 255, 255],
      },
    ],
    showCounts: true,
    sidebarHidden: ["untagged", "random"],
    sidebarV: 1,
    doubleClick: "view",
    spaceMode: "preview",
    sidebarDouble: "rename",
    dropMode: "ask",
    copyDest: null,
    hideKinds: [],
    viewerDefaultSize: "auto",
    viewerRememberPos: true,
    viewerWheel: "scroll",
    viewerMiddleBtn: "openNewWindow",
    viewerRender: "smooth",
    viewerTransparency: "hide",
    viewerHoverZoom: true,
    videoAutoplay: true,
    videoHoverPlay: true,
    videoLoopShort: true,
    videoRememberPos: true,
    videoStretch: false,
    uiZoom: 100,
    menuIcon: true,
    soundDeleteFolder: true,
    soundDeleteItem: true,
    soundExtension: true,
    collectAsk: false,
    autoSelect: true,
    notifyDuplicates: true,
    notifyExtension: true,
    soundScreenshot: true,
    collectAskScreenshot: false,
    notifyScreenshot: true,
    exportForm: { format: "jpeg", quality: 90, maxEdge: 2560, keepMetadata: true, stripGps: false, watermark: null },
    exportLast: { dest: null, rename: { on: false, pattern: "", start: 1 } },
    convertLast: { dest: "app", folder: null, maxEdge: {} },
  };
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const wholeAtLeast = (v: unknown, least: number): number | null =>
  typeof v === "number" && Number.isInteger(v) && v >= least ? v : null;

/** The export dialog's last place and rule as stored; what does not read as one is the default. */
export function readExportLast(stored: unknown): ExportLast {
  const d = defaultUiSettings().exportLast;
  if (!isPlainObject(stored)) return d;
  const r = isPlainObject(stored.rename) ? stored.rename : {};
  return {
    dest: textOrNull(stored.dest),
    rename: {
      on: r.on === true,
      pattern: typeof r.pattern === "string" ? r.pattern : "",
      start: wholeAtLeast(r.start, 0) ?? d.rename.start,
    },
  };
}

/** The conversion dialog's last place and sizes as stored; what does not read as one is the default. */
export function readConvertLast(stored: unknown): ConvertLast {
  if (!isPlainObject(stored)) return defaultUiSettings().convertLast;
  const folder = textOrNull(stored.folder);
  const dest = stored.dest === "beside" || (stored.dest === "folder" && folder !== null) ? stored.dest : "app";
  const maxEdge: Record<string, number | null> = {};
  if (isPlainObject(stored.maxEdge))
    for (const [kind, v] of Object.entries(stored.maxEdge)) {
      if (v === null) maxEdge[kind] = null;
      else if (wholeAtLeast(v, 1) !== null) maxEdge[kind] = v as number;
    }
  return { dest, folder, maxEdge };
}

// Fields that must hold one of a few values; anything else reads as the default.
const CHOICES: Partial<Record<keyof UiSettings, readonly unknown[]>> = {
  viewerDefaultSize: ["auto", "100"],
  viewerWheel: ["paging", "scroll", "zoom"],
  viewerMiddleBtn: ["none", "openNewWindow"],
  viewerRender: ["smooth", "pixelated"],
  viewerTransparency: ["hide", "show"],
};
const STRICT_BOOLEANS: (keyof UiSettings)[] = [
  "viewerRememberPos",
  "viewerHoverZoom",
  "videoAutoplay",
  "videoHoverPlay",
  "videoLoopShort",
  "videoRememberPos",
  "videoStretch",
];

function kindOf(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v;
}

export function clampZoom(zoom: number): number {
  const z = Math.round(zoom / 5) * 5;
  return Math.min(900, Math.max(75, Number.isFinite(z) ? z : 170));
}

export function stepZoom(zoom: number, direction: number): number {
  const z = clampZoom(zoom);
  const step = z < 200 ? 25 : z <= 500 ? 50 : 100;
  return clampZoom(z + Math.sign(direction) * step);
}

export function defaultAscending(sort: string): boolean {
  return sort === "title" || sort === "name" || sort === "extension";
}

export function effectiveUiZoom(z: unknown): number {
  return (UI_ZOOM_STEPS as readonly unknown[]).includes(z) ? (z as number) : 100;
}

export function toggleSidebarHidden(list: readonly string[], key: string): string[] {
  const next = list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
  return next.filter((k) => !NEVER_HIDDEN_ENTRIES.has(k));
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** Builds the settings from a stored record (anything JSON gave back). */
export function migrateUiSettings(stored: unknown): UiSettings {
  const defaults = defaultUiSettings();
  if (!isPlainObject(stored)) return defaults;
  const out: Record<string, unknown> = { ...defaults };
  for (const [field, value] of Object.entries(stored)) {
    if (!Object.prototype.hasOwnProperty.call(defaults, field)) {
      out[field] = value;
      continue;
    }
    // A value of the wrong JSON kind would break the views that read it.
    const want = kindOf((defaults as unknown as Record<string, unknown>)[field]);
    const have = kindOf(value);
    const nullable = field === "copyDest" && (have === "null" || have === "string");
    if (have === want || nullable) out[field] = value;
  }
  if (isPlainObject(stored.exportForm)) out.exportForm = { ...defaults.exportForm, ...stored.exportForm };
  out.exportLast = readExportLast(stored.exportLast);
  out.convertLast = readConvertLast(stored.convertLast);
  const s = out as unknown as UiSettings;

  if (stored.sortV === undefined) {
    const sort = stored.sort;
    if ((sort === "title" || sort === "name" || sort === "dateAdded") && stored.asc === true) {
      s.sort = "dateAdded";
      s.asc = false;
    }
  }
  s.sortV = 1;
  if ((s.sort as string) === "name") s.sort = "title";

  const z = stored.zoom;
  s.zoom = clampZoom(typeof z === "number" && Number.isFinite(z) && z !== 0 ? z : 170);

  s.hideKinds = strings(stored.hideKinds);

  const hidden = [...new Set(strings(stored.sidebarHidden).map((k) => (k === "marlun" ? "proofing" : k)))];
  const v = stored.sidebarV;
  s.sidebarHidden = !(typeof v === "number" && v >= 1) && hidden.length === 0 ? [...defaults.sidebarHidden] : hidden;
  s.sidebarV = 1;

  for (const [field, allowed] of Object.entries(CHOICES)) {
    const key = field as keyof UiSettings;
    if (!allowed.includes(stored[key])) (s as unknown as Record<string, unknown>)[key] = defaults[key];
  }
  for (const key of STRICT_BOOLEANS) {
    if (typeof stored[key] !== "boolean") (s as unknown as Record<string, unknown>)[key] = defaults[key];
  }
  return s;
}

export function loadUiSettings(): UiSettings {
  return migrateUiSettings(readJson(StorageKeys.ui));
}

export function saveUiSettings(settings: UiSettings): void {
  writeJson(StorageKeys.ui, settings);
}

const ZOOM_LOCATIONS_LIMIT = 500;

function zoomMap(): Record<string, unknown> {
  const m = readJson(StorageKeys.zoomByLocation);
  return isPlainObject(m) ? m : {};
}

export function zoomForLocation(location: string): number | undefined {
  const z = zoomMap()[location];
  return typeof z === "number" && Number.isFinite(z) ? clampZoom(z) : undefined;
}

export function saveZoomForLocation(location: string, zoom: number): void {
  const m = zoomMap();
  m[location] = zoom;
  const keys = Object.keys(m);
  if (keys.length > ZOOM_LOCATIONS_LIMIT) delete m[keys[0]];
  writeJson(StorageKeys.zoomByLocation, m);
}
