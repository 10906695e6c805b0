// The main window's filter: its state, which facets hold conditions, and the
// filter part of the back end's item query.
import type { ColorCond, ItemFilter, RangeI64, TextCond } from "../../../api/generated/commands";

export type { ColorCond, TextCond };

export interface Range {
  min: number | null;
  max: number | null;
}

export type Shape = "landscape" | "portrait" | "square" | "panoramaH" | "panoramaV";
export type ClientMark = "regions" | "notes";

export interface FilterState {
  colors: ColorCond[];
  tagsAny: boolean;
  tagInc: string[];
  tagExc: string[];
  vfInc: number[];
  vfExc: number[];
  shapeInc: Shape[];
  shapeExc: Shape[];
  ratingInc: number[];
  ratingExc: number[];
  extInc: string[];
  extExc: string[];
  camInc: string[];
  camExc: string[];
  lensInc: string[];
  lensExc: string[];
  iso: Range;
  focal: Range;
  width: Range;
  height: Range;
  duration: Range;
  size: Range;
  dateAdded: Range;
  dateModified: Range;
  note: TextCond | null;
  url: TextCond | null;
  comment: TextCond | null;
  clientMarks: ClientMark[];
  // Verdict keys of culling runs; the bar offers them once cull results can be read.
  aiInc: string[];
  aiExc: string[];
}

export type FilterPatch = Partial<FilterState>;

/** The facets in the order the bar shows them. */
export const FACETS = [
  "color",
  "tags",
  "folder",
  "shape",
  "rating",
  "types",
  "dateAdded",
  "dateModified",
  "dimensions",
  "duration",
  "size",
  "comment",
  "note",
  "url",
  "camera",
  "lens",
  "iso",
  "focal",
  "client",
  "ai",
] as const;
export type FacetKey = (typeof FACETS)[number];

export function isFacetKey(v: unknown): v is FacetKey {
  return typeof v === "string" && (FACETS as readonly string[]).includes(v);
}

export const SHAPES: readonly Shape[] = ["landscape", "portrait", "square", "panoramaH", "panoramaV"];
export const CLIENT_MARKS: readonly ClientMark[] = ["regions", "notes"];
export const AUDIO_EXTS: readonly string[] = ["mp3", "wav", "aac", "flac", "m4a"];
export const FONT_EXTS: readonly string[] = ["ttf", "otf", "ttc", "woff", "woff2"];
export const AI_VERDICTS: readonly string[] = ["keep", "maybe", "reject", "none"];
export const AI_REASONS: readonly string[] = [
  "blurry",
  "motionBlur",
  "subjectOutOfFocus",
  "eyesClosed",
  "underexposed",
  "overexposed",
  "tilted",
  "duplicate",
];
export const AI_KEYS: readonly string[] = [...AI_VERDICTS, ...AI_REASONS.map((r) => "r:" + r)];

type Rgb = [number, number, number];
export const PALETTE: readonly Rgb[] = [
  [255, 59, 48],
  [255, 149, 0],
  [255, 204, 0],
  [52, 199, 89],
  [48, 209, 206],
  [10, 132, 255],
  [94, 92, 230],
  [191, 90, 242],
  [255, 105, 180],
  [0, 0, 0],
  [60, 60, 60],
  [120, 120, 120],
  [180, 180, 180],
  [225, 225, 225],
  [255, 255, 255],
  [139, 90, 43],
  [200, 160, 110],
  [244, 200, 190],
];
export const DEFAULT_TOLERANCE = 20;
export const DEFAULT_MIN_RATIO = 0.05;

const openRange = (): Range => ({ min: null, max: null });

export function emptyFilterState(): FilterState {
  return {
    colors: [],
    tagsAny: true,
    tagInc: [],
    tagExc: [],
    vfInc: [],
    vfExc: [],
    shapeInc: [],
    shapeExc: [],
    ratingInc: [],
    ratingExc: [],
    extInc: [],
    extExc: [],
    camInc: [],
    camExc: [],
    lensInc: [],
    lensExc: [],
    iso: openRange(),
    focal: openRange(),
    width: openRange(),
    height: openRange(),
    duration: openRange(),
    size: openRange(),
    dateAdded: openRange(),
    dateModified: openRange(),
    note: null,
    url: null,
    comment: null,
    clientMarks: [],
    aiInc: [],
    aiExc: [],
  };
}

export function patchFilter(s: FilterState, p: FilterPatch): FilterState {
  return { ...s, ...p };
}

export const rangeActive = (r: Range): boolean => r.min !== null || r.max !== null;

const LIST_FIELDS = [
  "colors",
  "tagInc",
  "tagExc",
  "vfInc",
  "vfExc",
  "shapeInc",
  "shapeExc",
  "ratingInc",
  "ratingExc",
  "extInc",
  "extExc",
  "camInc",
  "camExc",
  "lensInc",
  "lensExc",
  "clientMarks",
  "aiInc",
  "aiExc",
] as const satisfies readonly (keyof FilterState)[];
const RANGE_FIELDS = ["iso", "focal", "width", "height", "duration", "size", "dateAdded", "dateModified"] as const satisfies readonly (keyof FilterState)[];
const TEXT_FIELDS = ["note", "url", "comment"] as const satisfies readonly (keyof FilterState)[];

/** The state fields each facet owns. */
export const FACET_FIELDS: Readonly<Record<FacetKey, readonly (keyof FilterState)[]>> = {
  color: ["colors"],
  tags: ["tagInc", "tagExc"],
  folder: ["vfInc", "vfExc"],
  shape: ["shapeInc", "shapeExc"],
  rating: ["ratingInc", "ratingExc"],
  types: ["extInc", "extExc"],
  dateAdded: ["dateAdded"],
  dateModified: ["dateModified"],
  dimensions: ["width", "height"],
  duration: ["duration"],
  size: ["size"],
  comment: ["comment"],
  note: ["note"],
  url: ["url"],
  camera: ["camInc", "camExc"],
  lens: ["lensInc", "lensExc"],
  iso: ["iso"],
  focal: ["focal"],
  client: ["clientMarks"],
  ai: ["aiInc", "aiExc"],
};

function fieldActive(s: FilterState, f: keyof FilterState): boolean {
  const v = s[f];
  if (Array.isArray(v)) return v.length > 0;
  if (v === null || typeof v === "boolean") return false;
  if ("op" in v) return true;
  return rangeActive(v);
}

export function facetActive(s: FilterState, facet: FacetKey): boolean {
  return FACET_FIELDS[facet].some((f) => fieldActive(s, f));
}

export function activeFacets(s: FilterState): Set<FacetKey> {
  return new Set(FACETS.filter((f) => facetActive(s, f)));
}

/** The number of conditions set: the toolbar's filter badge. */
export function activeFilterCount(s: FilterState): number {
  let n = 0;
  for (const f of LIST_FIELDS) n += s[f].length;
  for (const f of RANGE_FIELDS) if (rangeActive(s[f])) n += 1;
  for (const f of TEXT_FIELDS) if (s[f] !== null) n += 1;
  return n;
}

/** The partial state that resets one facet. */
export function clearFacet(facet: FacetKey): FilterPatch {
  const empty = emptyFilterState();
  const out: Record<string, unknown> = {};
  for (const f of FACET_FIELDS[facet]) out[f] = empty[f];
  return out;
}

const range = (r: Range): RangeI64 => ({ min: r.min, max: r.max });

/**
 * The `filter` record of the item query. Ranges and text conditions are sent
 * only when set; an open range means the same to the back end as none.
 */
export function buildItemFilter(s: FilterState, search: string, searchFields: string[] | null): ItemFilter {
  const f: ItemFilter = {
    search: search === "" ? null : search,
    ratings: [...s.ratingInc],
    labels: [],
    tags: [...s.tagInc],
    exts: [...s.extInc],
    shapes: [...s.shapeInc],
    excludeTags: [...s.tagExc],
    excludeExts: [...s.extExc],
    excludeRatings: [...s.ratingExc],
    excludeShapes: [...s.shapeExc],
    colors: s.colors.map((c) => ({ ...c, rgb: [c.rgb[0], c.rgb[1], c.rgb[2]] })),
    vfolders: [...s.vfInc],
    excludeVfolders: [...s.vfExc],
    cameras: [...s.camInc],
    excludeCameras: [...s.camExc],
    lenses: [...s.lensInc],
    excludeLenses: [...s.lensExc],
  };
  // The any/all rule is sent only with tags: alone it is no condition, and the
  // back end leaves its indexed fast path for any query that carries it.
  if (s.tagInc.length > 0) f.tagsAny = s.tagsAny;
  if (search !== "" && searchFields) f.searchFields = [...searchFields];
  const ranges: ["width" | "height" | "size" | "dateAdded" | "dateModified" | "iso" | "durationMs" | "focalMm", Range][] = [
    ["width", s.width],
    ["height", s.height],
    ["size", s.size],
    ["dateAdded", s.dateAdded],
    ["dateModified", s.dateModified],
    ["iso", s.iso],
    ["durationMs", s.duration],
    ["focalMm", s.focal],
  ];
  for (const [key, r] of ranges) if (rangeActive(r)) f[key] = range(r);
  for (const key of TEXT_FIELDS) {
    const c = s[key];
    if (c) f[key] = { op: c.op, value: c.value ?? "" };
  }
  if (s.clientMarks.length > 0) f.clientMarks = [...s.clientMarks];
  return f;
}

// Reading a stored state back (saved filters): each field keeps its default
// unless the stored value has the right shape, so filters saved before a
// field existed, or damaged by hand, still apply.

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v);

function readRange(v: unknown): Range | undefined {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return undefined;
  const o = v as Record<string, unknown>;
  const end = (x: unknown) => (isInt(x) ? x : null);
  return { min: end(o.min), max: end(o.max) };
}

const TEXT_OPS: readonly TextCond["op"][] = ["contains", "notContains", "isEmpty", "isNotEmpty"];

function readText(v: unknown): TextCond | null | undefined {
  if (v === null) return null;
  if (typeof v !== "object" || Array.isArray(v)) return undefined;
  const o = v as Record<string, unknown>;
  if (!TEXT_OPS.includes(o.op as TextCond["op"])) return undefined;
  return { op: o.op as TextCond["op"], value: typeof o.value === "string" ? o.value : "" };
}

function readColors(v: unknown): ColorCond[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: ColorCond[] = [];
  for (const c of v) {
    if (typeof c !== "object" || c === null) continue;
    const o = c as Record<string, unknown>;
    const rgb = o.rgb;
    if (!Array.isArray(rgb) || rgb.length !== 3 || !rgb.every((x) => isInt(x) && x >= 0 && x <= 255)) continue;
    out.push({
      rgb: [rgb[0] as number, rgb[1] as number, rgb[2] as number],
      tolerance: typeof o.tolerance === "number" ? Math.min(100, Math.max(0, o.tolerance)) : DEFAULT_TOLERANCE,
      minRatio: typeof o.minRatio === "number" ? o.minRatio : DEFAULT_MIN_RATIO,
    });
  }
  return out;
}

const readStrings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);
const readInts = (v: unknown) => (Array.isArray(v) ? v.filter(isInt) : undefined);
function readOf<T extends string>(allowed: readonly T[]) {
  return (v: unknown): T[] | undefined =>
    Array.isArray(v) ? v.filter((x): x is T => allowed.includes(x as T)) : undefined;
}

export function filterStateFrom(stored: unknown): FilterState {
  const s = emptyFilterState();
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return s;
  const o = stored as Record<string, unknown>;
  const put = <K extends keyof FilterState>(k: K, v: FilterState[K] | undefined) => {
    if (v !== undefined) s[k] = v;
  };
  put("colors", readColors(o.colors));
  if (typeof o.tagsAny === "boolean") s.tagsAny = o.tagsAny;
  for (const k of ["tagInc", "tagExc", "extInc", "extExc", "camInc", "camExc", "lensInc", "lensExc"] as const) put(k, readStrings(o[k]));
  for (const k of ["aiInc", "aiExc"] as const) put(k, readOf(AI_KEYS)(o[k]));
  for (const k of ["vfInc", "vfExc"] as const) put(k, readInts(o[k]));
  for (const k of ["ratingInc", "ratingExc"] as const) put(k, readInts(o[k])?.filter((r) => r >= 0 && r <= 5));
  for (const k of ["shapeInc", "shapeExc"] as const) put(k, readOf(SHAPES)(o[k]));
  put("clientMarks", readOf(CLIENT_MARKS)(o.clientMarks));
  for (const k of RANGE_FIELDS) put(k, readRange(o[k]));
  for (const k of TEXT_FIELDS) put(k, readText(o[k]));
  return s;
}

// Colours as the bar writes and reads them.

export function colorHex(rgb: readonly number[]): string {
  return "#" + rgb.slice(0, 3).map((x) => x.toString(16).padStart(2, "0")).join("");
}

/** Six hex digits, with or without "#", either case; null otherwise. */
export function parseHexColor(text: string): Rgb | null {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export const sameRgb = (a: readonly number[], b: readonly number[]) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

/** A new colour condition takes the tolerance of the first existing one. */
export function newColorCond(existing: readonly ColorCond[], rgb: Rgb): ColorCond {
  return { rgb, tolerance: existing[0]?.tolerance ?? DEFAULT_TOLERANCE, minRatio: DEFAULT_MIN_RATIO };
}

// Culling verdicts. The back end cannot evaluate them, so the main window
// turns them into id lists from an index built out of cull results.

export interface VerdictEntry {
  verdict: string;
  reasons: readonly string[];
}
/** Item id to the item's verdict and reasons. */
export type VerdictIndex = ReadonlyMap<number, VerdictEntry>;

function aiKeyMatches(key: string, e: VerdictEntry): boolean {
  if (key.startsWith("r:")) {
    const reason = key.slice(2);
    return e.reasons.includes(reason) || (reason === "duplicate" && e.reasons.includes("exactDuplicate"));
  }
  return e.verdict === key;
}

/**
 * The query filter with the id lists of the AI keys added. Without an index
 * yet nothing may slip through, so `onlyIds` is empty. When unmeasured items
 * (`none`) are wanted, the index can only name the ids to leave out.
 */
export function applyAiFilter(filter: ItemFilter, s: FilterState, index: VerdictIndex | null): ItemFilter {
  if (s.aiInc.length === 0 && s.aiExc.length === 0) return filter;
  if (!index) return { ...filter, onlyIds: [] };
  const inc = s.aiInc.filter((k) => k !== "none");
  const exc = s.aiExc.filter((k) => k !== "none");
  const passes = (e: VerdictEntry) =>
    (s.aiInc.length === 0 || inc.some((k) => aiKeyMatches(k, e))) && !exc.some((k) => aiKeyMatches(k, e));
  const keepUnmeasured = (s.aiInc.length === 0 || s.aiInc.includes("none")) && !s.aiExc.includes("none");
  const ids = (want: boolean) => [...index].filter(([, e]) => passes(e) === want).map(([id]) => id);
  return keepUnmeasured ? { ...filter, onlyIds: null, notIds: ids(false) } : { ...filter, onlyIds: ids(true), notIds: [] };
}
