// Smart-folder rules: the tree the back end queries with, the flat form the
// editor shows (groups of rows), and the conversions between the two.

export type FieldKind =
  | "text"
  | "textNull"
  | "type"
  | "tags"
  | "folders"
  | "color"
  | "date"
  | "number"
  | "shape"
  | "rating"
  | "proofAlbum"
  | "presence";

export interface Unit {
  label: string;
  factor: number;
}

export interface FieldDef {
  field: string;
  label: string;
  kind: FieldKind;
  units?: readonly Unit[];
  /** Shown after the number field. */
  suffix?: string;
}

export const FIELDS: readonly FieldDef[] = [
  { field: "name", label: "scope.name", kind: "text" },
  { field: "ext", label: "ins.type", kind: "type" },
  { field: "tags", label: "filter.tags", kind: "tags" },
  { field: "folders", label: "ins.folders", kind: "folders" },
  { field: "color", label: "filter.color", kind: "color" },
  { field: "dateAdded", label: "ins.dateImported", kind: "date" },
  { field: "dateModified", label: "sort.dateModified", kind: "date" },
  { field: "url", label: "se.website", kind: "textNull" },
  { field: "note", label: "filter.note", kind: "textNull" },
  { field: "width", label: "se.width", kind: "number", suffix: "px" },
  { field: "height", label: "se.height", kind: "number", suffix: "px" },
  {
    field: "size",
    label: "sort.size",
    kind: "number",
    units: [
      { label: "KB", factor: 1024 },
      { label: "MB", factor: 1048576 },
    ],
  },
  { field: "shape", label: "filter.shape", kind: "shape" },
  { field: "rating", label: "filter.rating", kind: "rating" },
  { field: "comment", label: "se.comments", kind: "textNull" },
  {
    field: "duration",
    label: "se.videoDuration",
    kind: "number",
    units: [
      { label: "sec", factor: 1000 },
      { label: "min", factor: 60000 },
      { label: "hour", factor: 3600000 },
    ],
  },
  { field: "camera", label: "filter.camera", kind: "textNull" },
  { field: "lens", label: "filter.lens", kind: "textNull" },
  { field: "iso", label: "filter.iso", kind: "number" },
  { field: "focalLength", label: "se.focal", kind: "number", suffix: "mm" },
  { field: "proofAlbum", label: "se.proofAlbum", kind: "proofAlbum" },
  { field: "clientNote", label: "se.clientNote", kind: "presence" },
  { field: "finalChanges", label: "se.finalChanges", kind: "proofAlbum" },
];

// Fields whose values cannot be listed on this system cannot be chosen;
// rules stored on them are kept as they are. None at present.
export const UNAVAILABLE_FIELDS: ReadonlySet<string> = new Set<string>();

export interface OpDef {
  op: string;
  label: string;
}

const TEXT_OPS: OpDef[] = [
  { op: "contains", label: "op.contains" },
  { op: "notContains", label: "op.excludesL" },
  { op: "is", label: "op.equals" },
];
const EMPTY_OPS: OpDef[] = [
  { op: "isEmpty", label: "op.null" },
  { op: "isNotEmpty", label: "op.notNull" },
];
const IS_OPS: OpDef[] = [
  { op: "is", label: "op.is" },
  { op: "isNot", label: "op.isNot" },
];

export const OPS: Readonly<Record<FieldKind, readonly OpDef[]>> = {
  text: TEXT_OPS,
  textNull: [...TEXT_OPS, ...EMPTY_OPS],
  type: IS_OPS,
  tags: [{ op: "is", label: "op.equals" }, { op: "isNot", label: "op.excludesU" }, ...EMPTY_OPS],
  folders: [{ op: "is", label: "op.equals" }, { op: "isNot", label: "op.excludesU" }, ...EMPTY_OPS],
  color: [
    { op: "is", label: "op.similar" },
    { op: "isNot", label: "op.notSimilar" },
  ],
  date: [
    { op: "lt", label: "op.before" },
    { op: "gt", label: "op.after" },
    { op: "between", label: "op.between" },
    { op: "withinDays", label: "op.within" },
  ],
  number: [
    { op: "gt", label: "op.gt" },
    { op: "lt", label: "op.lt" },
    { op: "is", label: "op.equals" },
    { op: "between", label: "op.between" },
  ],
  shape: IS_OPS,
  rating: [...IS_OPS, { op: "gt", label: "op.gt" }, { op: "lt", label: "op.lt" }],
  proofAlbum: IS_OPS,
  presence: [
    { op: "isNotEmpty", label: "op.notNull" },
    { op: "isEmpty", label: "op.null" },
  ],
};

export interface RuleNode {
  kind: "rule";
  field: string;
  op: string;
  value?: unknown;
}

export interface GroupNode {
  kind: "group";
  mode: "all" | "any";
  negate: boolean;
  children: EditorNode[];
}

export type EditorNode = RuleNode | GroupNode;

export interface EditorRow {
  field: string;
  op: string;
  v1: string;
  v2: string;
  unit: number;
  /** A stored rule on a field that cannot be edited yet, saved back as it came. */
  kept?: RuleNode;
}

export interface EditorGroup {
  mode: "all" | "any";
  truth: boolean;
  rows: EditorRow[];
}

export const newRow = (): EditorRow => ({ field: "name", op: "contains", v1: "", v2: "", unit: 0 });
export const newGroup = (): EditorGroup => ({ mode: "all", truth: true, rows: [newRow()] });

export function fieldDef(field: string): FieldDef {
  return FIELDS.find((f) => f.field === field) ?? FIELDS[0];
}

export const isEmptyOp = (op: string) => op === "isEmpty" || op === "isNotEmpty";

const DAY_MS = 86400000;
const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;
const COLOR_TEXT = /^#[0-9a-fA-F]{6}$/;

/** Local midnight of a YYYY-MM-DD text, or null when it is not a real date. */
export function localMidnight(text: string): number | null {
  const m = DATE_TEXT.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date.getTime();
}

/** The last millisecond of the local day that starts at `midnight`. */
function endOfDay(midnight: number): number {
  const d = new Date(midnight);
  // The next local midnight, so days of a clock change keep their own length.
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - 1;
}

export function dateText(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function numberOf(text: string): number | null {
  const s = text.trim();
  if (s === "") return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

/** The rule a row stands for, or null when the row is not complete yet. */
export function rowToRule(row: EditorRow): RuleNode | null {
  if (row.kept) return row.kept;
  const def = fieldDef(row.field);
  const rule = (value: unknown): RuleNode => ({ kind: "rule", field: def.field, op: row.op, value });
  if (isEmptyOp(row.op)) return { kind: "rule", field: def.field, op: row.op };
  const first = row.v1.trim();
  switch (def.kind) {
    case "text":
    case "textNull":
    case "tags":
      return first ? rule(first) : null;
    case "type": {
      const ext = first.replace(/^\./, "").toLowerCase();
      return ext ? rule(ext) : null;
    }
    case "folders":
    case "proofAlbum": {
      const n = numberOf(first);
      return n === null ? null : rule(n);
    }
    case "presence":
      return null;
    case "shape":
      return first ? rule(first) : null;
    case "rating": {
      const n = numberOf(first);
      return n === null ? null : rule(n);
    }
    case "color":
      return COLOR_TEXT.test(first) ? rule({ rgb: first.toLowerCase(), tolerance: 20, minRatio: 0.05 }) : null;
    case "date": {
      if (row.op === "withinDays") {
        const n = numberOf(first);
        return n === null || n < 0 ? null : rule(n);
      }
      const a = localMidnight(first);
      if (a === null) return null;
      if (row.op === "between") {
        const b = localMidnight(row.v2);
        return b === null ? null : rule([a, b + DAY_MS - 1]);
      }
      if (row.op === "lt") return rule(a);
      if (row.op === "gt") return rule(endOfDay(a));
      return null;
    }
    case "number": {
      const factor = def.units?.[row.unit]?.factor ?? def.units?.[0]?.factor ?? 1;
      const a = numberOf(first);
      if (a === null) return null;
      if (row.op === "between") {
        const b = numberOf(row.v2);
        return b === null ? null : rule([Math.round(a * factor), Math.round(b * factor)]);
      }
      return rule(Math.round(a * factor));
    }
  }
}

export function groupsToTree(groups: readonly EditorGroup[]): GroupNode {
  return {
    kind: "group",
    mode: "all",
    negate: false,
    children: groups.map((g) => ({
      kind: "group",
      mode: g.mode,
      negate: !g.truth,
      children: g.rows.map(rowToRule).filter((r): r is RuleNode => r !== null),
    })),
  };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function asNode(v: unknown): EditorNode | null {
  if (!isObject(v)) return null;
  if (v.kind === "group") {
    const children = Array.isArray(v.children) ? v.children.map(asNode).filter((c): c is EditorNode => c !== null) : [];
    return { kind: "group", mode: v.mode === "any" ? "any" : "all", negate: v.negate === true, children };
  }
  if (v.kind === "rule" && typeof v.field === "string" && typeof v.op === "string") {
    return "value" in v ? { kind: "rule", field: v.field, op: v.op, value: v.value } : { kind: "rule", field: v.field, op: v.op };
  }
  return null;
}

function plain(n: number): string {
  return String(n);
}

/** The row a stored rule shows as. */
export function ruleToRow(rule: RuleNode): EditorRow {
  const known = FIELDS.find((f) => f.field === rule.field);
  const def = known ?? FIELDS[0];
  const ops = OPS[def.kind];
  const op = ops.some((o) => o.op === rule.op) ? rule.op : ops[0].op;
  const row: EditorRow = { field: def.field, op, v1: "", v2: "", unit: 0 };
  if (known && UNAVAILABLE_FIELDS.has(known.field)) row.kept = rule;
  const v = rule.value;
  if (isEmptyOp(op) || v === undefined || v === null) return row;
  switch (def.kind) {
    case "color": {
      const rgb = isObject(v) ? v.rgb : v;
      if (typeof rgb === "string" && COLOR_TEXT.test(rgb)) row.v1 = rgb.toLowerCase();
      return row;
    }
    case "date":
      if (op === "withinDays") {
        if (typeof v === "number") row.v1 = plain(v);
      } else if (op === "between") {
        if (Array.isArray(v) && typeof v[0] === "number" && typeof v[1] === "number") {
          row.v1 = dateText(v[0]);
          row.v2 = dateText(v[1]);
        }
      } else if (typeof v === "number") {
        row.v1 = dateText(v);
      }
      return row;
    case "number": {
      const values = (Array.isArray(v) ? v : [v]).filter((x): x is number => typeof x === "number");
      if (values.length === 0) return row;
      const units = def.units ?? [];
      let unit = 0;
      for (let i = units.length - 1; i >= 0; i--) {
        if (values.every((x) => x % units[i].factor === 0)) {
          unit = i;
          break;
        }
      }
      const factor = units[unit]?.factor ?? 1;
      row.unit = unit;
      row.v1 = plain(values[0] / factor);
      if (op === "between" && values.length > 1) row.v2 = plain(values[1] / factor);
      return row;
    }
    case "text":
    case "textNull":
    case "type":
    case "tags":
    case "folders":
    case "shape":
    case "rating":
    case "proofAlbum":
    case "presence":
      row.v1 = typeof v === "string" || typeof v === "number" ? String(v) : "";
      return row;
  }
}

function rulesBeneath(n: EditorNode): RuleNode[] {
  return n.kind === "rule" ? [n] : n.children.flatMap(rulesBeneath);
}

function nodeToGroup(n: EditorNode): EditorGroup {
  if (n.kind === "rule") return { mode: "all", truth: true, rows: [ruleToRow(n)] };
  return { mode: n.mode, truth: !n.negate, rows: rulesBeneath(n).map(ruleToRow) };
}

/** The editor groups of a stored tree (any shape the back end may hold). */
export function treeToGroups(raw: unknown): EditorGroup[] {
  const root = asNode(raw);
  if (!root) return [newGroup()];
  if (root.kind === "group" && root.mode === "all" && root.children.length > 0 && root.children.every((c) => c.kind === "group")) {
    return root.children.map(nodeToGroup);
  }
  return [nodeToGroup(root)];
}

/** The row after its field changed: the new kind's first operator, empty values. */
export function withField(field: string): EditorRow {
  const def = fieldDef(field);
  return { field: def.field, op: OPS[def.kind][0].op, v1: "", v2: "", unit: 0 };
}

/** The row after its operator changed: values emptied. */
export function withOp(row: EditorRow, op: string): EditorRow {
  return { field: row.field, op, v1: "", v2: "", unit: row.unit };
}
