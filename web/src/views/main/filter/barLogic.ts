// The filter bar's rules that do not need a page: menu rows, include and
// exclude toggling, the audio and font pseudo-types, range units, date
// presets and text conditions.
import type { FacetCount, FilterCountsArgs, VFolderRow } from "../../../api/generated/commands";
import { foldText } from "../model/fold";
import { AI_KEYS, AUDIO_EXTS, FONT_EXTS, type FacetKey, type FilterPatch, type FilterState, type Range, type TextCond } from "../model/filterModel";

export type { FacetCount };
export type CountFacet = FilterCountsArgs["facet"];
export type CountsMap = ReadonlyMap<string, number>;

/** The back end's facet behind each facet menu that shows counts. */
export const COUNT_FACETS: Partial<Record<FacetKey, CountFacet>> = {
  tags: "tag",
  rating: "rating",
  shape: "shape",
  types: "ext",
  folder: "vFolder",
  lens: "lens",
  camera: "camera",
  client: "clientMark",
};

export type ListFacet = "tags" | "folder" | "shape" | "rating" | "types" | "camera" | "lens" | "client" | "ai";
export const LIST_FACETS: readonly ListFacet[] = ["tags", "folder", "shape", "rating", "types", "camera", "lens", "client", "ai"];
export const isListFacet = (f: FacetKey): f is ListFacet => (LIST_FACETS as readonly string[]).includes(f);

export const SEARCHABLE: ReadonlySet<FacetKey> = new Set(["tags", "folder", "types", "camera", "lens"]);
const HIDE_ZERO: ReadonlySet<FacetKey> = new Set(["shape", "rating", "types", "camera", "lens"]);
export const EXCLUDABLE: ReadonlySet<FacetKey> = new Set(["tags", "folder", "types", "ai"]);

export const foldMatches = (text: string, query: string) => foldText(text).includes(foldText(query.trim()));

/** The include and exclude lists of a list facet, as menu keys (text). */
export function listKeys(s: FilterState, f: ListFacet): { inc: string[]; exc: string[] } {
  switch (f) {
    case "tags":
      return { inc: s.tagInc, exc: s.tagExc };
    case "folder":
      return { inc: s.vfInc.map(String), exc: s.vfExc.map(String) };
    case "shape":
      return { inc: s.shapeInc, exc: s.shapeExc };
    case "rating":
      return { inc: s.ratingInc.map(String), exc: s.ratingExc.map(String) };
    case "types":
      return { inc: s.extInc, exc: s.extExc };
    case "camera":
      return { inc: s.camInc, exc: s.camExc };
    case "lens":
      return { inc: s.lensInc, exc: s.lensExc };
    case "client":
      return { inc: s.clientMarks, exc: [] };
    case "ai":
      return { inc: s.aiInc, exc: s.aiExc };
  }
}

const numbers = (keys: readonly string[]) => keys.map(Number).filter((n) => Number.isSafeInteger(n));

/** The partial state that stores menu-key lists back into a facet's fields. */
export function listPatch(f: ListFacet, inc: readonly string[], exc: readonly string[]): FilterPatch {
  switch (f) {
    case "tags":
      return { tagInc: [...inc], tagExc: [...exc] };
    case "folder":
      return { vfInc: numbers(inc), vfExc: numbers(exc) };
    case "shape":
      return { shapeInc: [...inc] as FilterState["shapeInc"], shapeExc: [] };
    case "rating":
      return { ratingInc: numbers(inc).sort((a, b) => a - b), ratingExc: [] };
    case "types":
      return { extInc: [...inc], extExc: [...exc] };
    case "camera":
      return { camInc: [...inc], camExc: [] };
    case "lens":
      return { lensInc: [...inc], lensExc: [] };
    case "client":
      return { clientMarks: [...inc] as FilterState["clientMarks"] };
    case "ai":
      return { aiInc: [...inc], aiExc: [...exc] };
  }
}

/** A click includes (or un-includes) a key; a right-click excludes it. Each takes it out of the other list. */
export function toggleKey(
  lists: { inc: readonly string[]; exc: readonly string[] },
  key: string,
  exclude: boolean,
): { inc: string[]; exc: string[] } {
  const flip = (l: readonly string[]) => (l.includes(key) ? l.filter((k) => k !== key) : [...l, key]);
  const drop = (l: readonly string[]) => l.filter((k) => k !== key);
  return exclude ? { inc: drop(lists.inc), exc: flip(lists.exc) } : { inc: flip(lists.inc), exc: drop(lists.exc) };
}

// The audio and font pseudo-types.

export const AUDIO_KEY = "@audio";
export const FONT_KEY = "@font";
const PSEUDO: readonly [string, readonly string[]][] = [
  [FONT_KEY, FONT_EXTS],
  [AUDIO_KEY, AUDIO_EXTS],
];

const counted = (counts: CountsMap, exts: readonly string[]) => exts.filter((e) => (counts.get(e) ?? 0) > 0);

/** A pseudo-type shows as chosen in a list when every counted extension of its kind is in it. */
export function pseudoChosen(list: readonly string[], counts: CountsMap, exts: readonly string[]): boolean {
  const have = counted(counts, exts);
  return have.length > 0 && have.every((e) => list.includes(e));
}

/** A list as the types menu shows it: with the pseudo-types that show as chosen. */
export function shownTypeList(list: readonly string[], counts: CountsMap): string[] {
  const out = list.filter((k) => k !== AUDIO_KEY && k !== FONT_KEY);
  for (const [key, exts] of PSEUDO) if (pseudoChosen(list, counts, exts)) out.push(key);
  return out;
}

/** Turns a changed shown list back into extensions: a pseudo-type ticked adds its counted kind, unticked removes all of it. */
export function storedTypeList(before: readonly string[], after: readonly string[], counts: CountsMap): string[] {
  let out = after.filter((k) => k !== AUDIO_KEY && k !== FONT_KEY);
  for (const [key, exts] of PSEUDO) {
    const was = before.includes(key);
    const now = after.includes(key);
    if (now && !was) for (const e of counted(counts, exts)) if (!out.includes(e)) out.push(e);
    if (was && !now) out = out.filter((e) => !exts.includes(e));
  }
  return out;
}

/** One click or right-click on a row of the types menu. */
export function toggleType(
  stored: { inc: readonly string[]; exc: readonly string[] },
  counts: CountsMap,
  key: string,
  exclude: boolean,
): { inc: string[]; exc: string[] } {
  const shown = { inc: shownTypeList(stored.inc, counts), exc: shownTypeList(stored.exc, counts) };
  const next = toggleKey(shown, key, exclude);
  return { inc: storedTypeList(shown.inc, next.inc, counts), exc: storedTypeList(shown.exc, next.exc, counts) };
}

// Menu rows.

export interface Row {
  key: string;
  text: string;
  count: number;
  depth: number;
}

export interface RowOptions {
  facet: ListFacet;
  counts: CountsMap | undefined;
  inc: readonly string[];
  exc: readonly string[];
  vfolders: readonly VFolderRow[];
  /** Camera names to offer before counts arrive. */
  cameras: readonly string[];
  search: string;
  /** The label of a fixed key (shapes, ratings, client marks, pseudo-types). */
  label: (facet: ListFacet, key: string) => string;
}

const FIXED: Partial<Record<ListFacet, readonly string[]>> = {
  shape: ["landscape", "portrait", "square", "panoramaH", "panoramaV"],
  rating: ["5", "4", "3", "2", "1", "0"],
  client: ["regions", "notes"],
  ai: AI_KEYS,
};

/** Virtual folders depth first; siblings by sort order, then id; top level when the parent is not listed. */
export function folderTree(rows: readonly VFolderRow[]): { row: VFolderRow; depth: number }[] {
  const ids = new Set(rows.map((r) => r.id));
  const children = new Map<number | null, VFolderRow[]>();
  for (const r of rows) {
    const parent = r.parentId != null && ids.has(r.parentId) && r.parentId !== r.id ? r.parentId : null;
    const list = children.get(parent) ?? [];
    list.push(r);
    children.set(parent, list);
  }
  for (const list of children.values()) list.sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
  const out: { row: VFolderRow; depth: number }[] = [];
  const seen = new Set<number>();
  const walk = (parent: number | null, depth: number) => {
    for (const r of children.get(parent) ?? []) {
      if (seen.has(r.id)) continue;
      seen.add(r.id);
      out.push({ row: r, depth });
      walk(r.id, depth + 1);
    }
  };
  walk(null, 0);
  // A parent cycle leaves folders unreached; they still get listed.
  for (const r of rows) if (!seen.has(r.id)) out.push({ row: r, depth: 0 });
  return out;
}

export function menuRows(o: RowOptions): Row[] {
  const { facet, counts, inc, exc } = o;
  const count = (k: string) => counts?.get(k) ?? 0;
  const chosen = (k: string) => inc.includes(k) || exc.includes(k);
  let rows: Row[];
  const fixed = FIXED[facet];
  if (fixed) {
    // The reasons sit one level under the verdicts.
    const depthOf = (key: string) => (facet === "ai" && key.startsWith("r:") ? 1 : 0);
    rows = fixed.map((key) => ({ key, text: o.label(facet, key), count: count(key), depth: depthOf(key) }));
  } else if (facet === "folder") {
    rows = folderTree(o.vfolders)
      .map(({ row, depth }) => ({ key: String(row.id), text: row.name, count: count(String(row.id)), depth }))
      .filter((r) => counts === undefined || r.count > 0 || chosen(r.key));
  } else {
    const keys = new Set<string>([...(counts?.keys() ?? []), ...inc, ...exc]);
    if (facet === "camera" && counts === undefined) for (const c of o.cameras) keys.add(c);
    keys.delete(AUDIO_KEY);
    keys.delete(FONT_KEY);
    rows = [...keys].map((key) => ({ key, text: facet === "types" ? key.toUpperCase() : key, count: count(key), depth: 0 }));
    rows.sort((a, b) => b.count - a.count || a.text.localeCompare(b.text));
    if (facet === "types" && counts) {
      const sum = (exts: readonly string[]) => exts.reduce((n, e) => n + count(e), 0);
      const front: Row[] = [];
      if (FONT_EXTS.some((e) => counts.has(e))) front.push({ key: FONT_KEY, text: o.label(facet, FONT_KEY), count: sum(FONT_EXTS), depth: 0 });
      if (AUDIO_EXTS.some((e) => counts.has(e))) front.push({ key: AUDIO_KEY, text: o.label(facet, AUDIO_KEY), count: sum(AUDIO_EXTS), depth: 0 });
      rows = [...front, ...rows];
    }
  }
  if (HIDE_ZERO.has(facet)) {
    const offered = facet === "camera" && counts === undefined ? new Set(o.cameras) : null;
    rows = rows.filter((r) => r.count > 0 || chosen(r.key) || offered?.has(r.key));
  }
  if (SEARCHABLE.has(facet) && o.search.trim() !== "") rows = rows.filter((r) => foldMatches(r.text, o.search));
  return rows;
}

// Range menus.

export interface RangeUnit {
  /** A translation key for words; symbols (mm, px, KB, MB) are shown as they are. */
  name: string;
  factor: number;
}

export const RANGE_UNITS: Record<"iso" | "focal" | "dimensions" | "duration" | "size", readonly RangeUnit[]> = {
  iso: [],
  focal: [{ name: "mm", factor: 1 }],
  dimensions: [{ name: "px", factor: 1 }],
  duration: [
    { name: "fb.sec", factor: 1000 },
    { name: "fb.minute", factor: 60000 },
    { name: "fb.hour", factor: 3600000 },
  ],
  size: [
    { name: "KB", factor: 1024 },
    { name: "MB", factor: 1048576 },
  ],
};

/** A stored end as the field shows it: divided by the unit, at most two decimals. */
export function showRangeEnd(v: number | null, factor: number): string {
  if (v === null) return "";
  return String(Math.round((v / factor) * 100) / 100);
}

/** A typed end as stored: empty or not a number leaves the end open; else rounded, never below 0. */
export function parseRangeEnd(text: string, factor: number): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  return Math.max(0, Math.round(n * factor));
}

// Date menus.

export const DAY_MS = 86400000;
export const DATE_PRESETS = ["today", "yesterday", "last7", "last30", "last90", "last365"] as const;
export type DatePreset = (typeof DATE_PRESETS)[number];

export function localMidnight(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

export function presetRange(p: DatePreset, now: Date): Range {
  const m = localMidnight(now);
  switch (p) {
    case "today":
      return { min: m, max: null };
    case "yesterday":
      return { min: m - DAY_MS, max: m - 1 };
    case "last7":
      return { min: m - 6 * DAY_MS, max: null };
    case "last30":
      return { min: m - 29 * DAY_MS, max: null };
    case "last90":
      return { min: m - 89 * DAY_MS, max: null };
    case "last365":
      return { min: m - 364 * DAY_MS, max: null };
  }
}

const DATE_FIELD = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a "yyyy-mm-dd" day; with `end`, the last millisecond of that day. Null when malformed. */
export function dayBound(text: string, end: boolean): number | null {
  const m = DATE_FIELD.exec(text.trim());
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]) - 1;
  const d = Number(m[3]);
  const start = new Date(y, mo, d);
  if (start.getFullYear() !== y || start.getMonth() !== mo || start.getDate() !== d) return null;
  return end ? new Date(y, mo, d + 1).getTime() - 1 : start.getTime();
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local day of a stored bound, as a date field shows it. */
export function dayText(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Text menus.

export interface TextChoice {
  yes: boolean;
  no: boolean;
  text: string;
}

export function textCondition(c: TextChoice): TextCond | null {
  const text = c.text.trim();
  if (text !== "") return { op: c.no ? "notContains" : "contains", value: text };
  if (c.yes) return { op: "isNotEmpty", value: "" };
  if (c.no) return { op: "isEmpty", value: "" };
  return null;
}

export function textChoice(c: TextCond | null): TextChoice {
  if (!c) return { yes: false, no: false, text: "" };
  return {
    yes: c.op === "isNotEmpty",
    no: c.op === "isEmpty" || c.op === "notContains",
    text: c.op === "contains" || c.op === "notContains" ? (c.value ?? "") : "",
  };
}
