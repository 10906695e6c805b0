// The loaded rows of the current query, held by column so that a million of them stay small:
// numbers in typed arrays, repeated short strings (extension, label) interned, the rest in plain
// arrays, and a row object built only when asked for.
import type { ItemRow } from "../../../api/generated/commands";

export type { ItemRow };

export interface ItemList {
  readonly length: number;
  at(index: number): ItemRow;
  idAt(index: number): number;
  /** -1 when the id is not in the list. */
  indexOf(id: number): number;
}

const NONE = -2147483648; // null in the integer columns

class Interner {
  private readonly codes = new Map<string, number>();
  readonly values: (string | null)[] = [null];
  code(v: string | null | undefined): number {
    if (v === null || v === undefined) return 0;
    let c = this.codes.get(v);
    if (c === undefined) {
      c = this.values.length;
      this.values.push(v);
      this.codes.set(v, c);
    }
    return c;
  }
}

const FLAG_MISSING = 1;
const FLAG_TRASHED = 2;

/** Where the last path segment starts. */
const baseStart = (path: string) => Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1;

/**
 * A slice of a string may keep the whole string alive; the round trip makes a string of its own,
 * so the full path can go.
 */
const ownCopy = (s: string): string => JSON.parse(JSON.stringify(s)) as string;

const HASH_FORM = /^[0-9a-f]{16}$/;

const toInt = (v: number | null | undefined) => (v === null || v === undefined ? NONE : v);
const fromInt = (v: number) => (v === NONE ? null : v);
const toReal = (v: number | null | undefined) => (v === null || v === undefined ? NaN : v);
const fromReal = (v: number) => (Number.isNaN(v) ? null : v);

/**
 * The append-only column store behind the lists. Appending grows the columns by doubling, so
 * loading page after page copies each row a bounded number of times. Lists published from it
 * are views of its first `length` rows.
 */
export class ItemColumns {
  private cap = 0;
  length = 0;
  private id = new Float64Array(0);
  private folderId = new Float64Array(0);
  private size = new Float64Array(0);
  private mtimeMs = new Float64Array(0);
  private addedAtMs = new Float64Array(0);
  private durationMs = new Float64Array(0);
  private companionOf = new Float64Array(0);
  private width = new Int32Array(0);
  private height = new Int32Array(0);
  private rating = new Int8Array(0);
  private flags = new Uint8Array(0);
  private ext = new Uint32Array(0);
  private label = new Uint32Array(0);
  private readonly exts = new Interner();
  private readonly labels = new Interner();
  /** Paths are held as their directory (interned, separator included) and their last segment. */
  private dir = new Uint32Array(0);
  private readonly dirs = new Interner();
  private readonly base: string[] = [];
  /** Undefined when the name is the path's last segment (the common case). */
  private readonly name: (string | undefined)[] = [];
  private readonly fileId: string[] = [];
  private readonly title: (string | null | undefined)[] = [];
  /** 16 lower-case hex digits, the usual form, go into two 32-bit halves; others stay strings. */
  private hashHi = new Uint32Array(0);
  private hashLo = new Uint32Array(0);
  private readonly hashText: (string | null | undefined)[] = [];
  private readonly positions = new Map<number, number>();
  private indexed = 0;

  private grow(need: number): void {
    if (need <= this.cap) return;
    const cap = Math.max(need, this.cap * 2, 1024);
    const f64 = (a: Float64Array) => {
      const b = new Float64Array(cap);
      b.set(a.subarray(0, this.length));
      return b;
    };
    this.id = f64(this.id);
    this.folderId = f64(this.folderId);
    this.size = f64(this.size);
    this.mtimeMs = f64(this.mtimeMs);
    this.addedAtMs = f64(this.addedAtMs);
    this.durationMs = f64(this.durationMs);
    this.companionOf = f64(this.companionOf);
    const i32 = (a: Int32Array) => {
      const b = new Int32Array(cap);
      b.set(a.subarray(0, this.length));
      return b;
    };
    this.width = i32(this.width);
    this.height = i32(this.height);
    const r = new Int8Array(cap);
    r.set(this.rating.subarray(0, this.length));
    this.rating = r;
    const fl = new Uint8Array(cap);
    fl.set(this.flags.subarray(0, this.length));
    this.flags = fl;
    const u32 = (a: Uint32Array) => {
      const b = new Uint32Array(cap);
      b.set(a.subarray(0, this.length));
      return b;
    };
    this.ext = u32(this.ext);
    this.label = u32(this.label);
    this.dir = u32(this.dir);
    this.hashHi = u32(this.hashHi);
    this.hashLo = u32(this.hashLo);
    this.cap = cap;
  }

  append(rows: readonly ItemRow[]): void {
    this.grow(this.length + rows.length);
    for (const row of rows) {
      const i = this.length++;
      this.id[i] = row.id;
      this.base.push("");
      this.name.push(undefined);
      this.fileId.push(row.fileId);
      this.title.push(undefined);
      this.hashText.push(null);
      // Optional fields a row leaves out read as null, not as the zero of a fresh column.
      this.width[i] = NONE;
      this.height[i] = NONE;
      this.durationMs[i] = NaN;
      this.companionOf[i] = NaN;
      this.write(i, row);
    }
  }

  /** Writes the given fields of row `i`. */
  write(i: number, p: Partial<ItemRow>): void {
    if (p.id !== undefined && p.id !== this.id[i]) {
      // An id never changes in practice; keep the index honest if it does.
      this.positions.clear();
      this.indexed = 0;
      this.id[i] = p.id;
    }
    if (p.folderId !== undefined) this.folderId[i] = p.folderId;
    if (p.path !== undefined) {
      const oldName = this.nameAt(i);
      const cut = baseStart(p.path);
      this.dir[i] = this.dirs.code(p.path.slice(0, cut));
      this.base[i] = ownCopy(p.path.slice(cut));
      this.setName(i, p.name ?? oldName);
    } else if (p.name !== undefined) this.setName(i, p.name);
    if (p.ext !== undefined) this.ext[i] = this.exts.code(p.ext);
    if (p.size !== undefined) this.size[i] = p.size;
    if (p.mtimeMs !== undefined) this.mtimeMs[i] = p.mtimeMs;
    if ("width" in p) this.width[i] = toInt(p.width);
    if ("height" in p) this.height[i] = toInt(p.height);
    if (p.rating !== undefined) this.rating[i] = p.rating;
    if ("label" in p) this.label[i] = this.labels.code(p.label);
    if (p.fileId !== undefined) this.fileId[i] = p.fileId;
    if (p.missing !== undefined) this.flags[i] = p.missing ? this.flags[i] | FLAG_MISSING : this.flags[i] & ~FLAG_MISSING;
    if (p.trashed !== undefined) this.flags[i] = p.trashed ? this.flags[i] | FLAG_TRASHED : this.flags[i] & ~FLAG_TRASHED;
    if ("title" in p) this.title[i] = p.title ?? undefined;
    if (p.addedAtMs !== undefined) this.addedAtMs[i] = p.addedAtMs;
    if ("durationMs" in p) this.durationMs[i] = toReal(p.durationMs);
    if ("companionOf" in p) this.companionOf[i] = toReal(p.companionOf);
    if ("quickHash" in p) this.setHash(i, p.quickHash);
  }

  private setName(i: number, name: string): void {
    this.name[i] = this.base[i] === name ? undefined : name;
  }

  private nameAt(i: number): string {
    return this.name[i] ?? this.base[i];
  }

  private pathAt(i: number): string {
    return (this.dirs.values[this.dir[i]] ?? "") + this.base[i];
  }

  private setHash(i: number, h: string | null | undefined): void {
    if (typeof h === "string" && HASH_FORM.test(h)) {
      this.hashHi[i] = parseInt(h.slice(0, 8), 16);
      this.hashLo[i] = parseInt(h.slice(8), 16);
      this.hashText[i] = undefined;
    } else {
      // null stays null; an odd form is kept as it came
      this.hashText[i] = h ?? null;
    }
  }

  private hashAt(i: number): string | null {
    const t = this.hashText[i];
    if (t !== undefined) return t;
    return this.hashHi[i].toString(16).padStart(8, "0") + this.hashLo[i].toString(16).padStart(8, "0");
  }

  idAt(i: number): number {
    return this.id[i];
  }

  row(i: number): ItemRow {
    return {
      id: this.id[i],
      folderId: this.folderId[i],
      path: this.pathAt(i),
      name: this.nameAt(i),
      ext: this.exts.values[this.ext[i]] ?? "",
      size: this.size[i],
      mtimeMs: this.mtimeMs[i],
      width: fromInt(this.width[i]),
      height: fromInt(this.height[i]),
      rating: this.rating[i],
      label: this.labels.values[this.label[i]],
      fileId: this.fileId[i],
      missing: (this.flags[i] & FLAG_MISSING) !== 0,
      title: this.title[i] ?? null,
      addedAtMs: this.addedAtMs[i],
      trashed: (this.flags[i] & FLAG_TRASHED) !== 0,
      durationMs: fromReal(this.durationMs[i]),
      companionOf: fromReal(this.companionOf[i]),
      quickHash: this.hashAt(i),
    };
  }

  /** The sum of `size` over the first `length` rows, without building rows. */
  sizeSum(length: number): number {
    let sum = 0;
    const n = Math.min(length, this.length);
    for (let i = 0; i < n; i++) sum += this.size[i];
    return sum;
  }

  /** First position of the id below `limit`, -1 when absent. The index grows with the rows. */
  position(id: number, limit: number): number {
    while (this.indexed < this.length) {
      const i = this.indexed++;
      if (!this.positions.has(this.id[i])) this.positions.set(this.id[i], i);
    }
    const p = this.positions.get(id);
    return p !== undefined && p < limit ? p : -1;
  }

  /** A list of the first `length` rows (all by default). */
  view(length = this.length): ItemList {
    return new ColumnList(this, Math.min(length, this.length));
  }
}

const ROW_CACHE_LIMIT = 2048;

class ColumnList implements ItemList {
  private cache = new Map<number, ItemRow>();
  constructor(
    private readonly cols: ItemColumns,
    readonly length: number,
  ) {}

  at(index: number): ItemRow {
    if (!(index >= 0 && index < this.length)) throw new RangeError(`item index ${index} out of 0..${this.length - 1}`);
    let row = this.cache.get(index);
    if (!row) {
      // The same row object for repeated reads keeps memoised children quiet.
      if (this.cache.size >= ROW_CACHE_LIMIT) this.cache = new Map();
      row = this.cols.row(index);
      this.cache.set(index, row);
    }
    return row;
  }

  idAt(index: number): number {
    if (!(index >= 0 && index < this.length)) throw new RangeError(`item index ${index} out of 0..${this.length - 1}`);
    return this.cols.idAt(index);
  }

  indexOf(id: number): number {
    return this.cols.position(id, this.length);
  }

  private sizeTotal: number | undefined;
  totalSize(): number {
    return (this.sizeTotal ??= this.cols.sizeSum(this.length));
  }
}

/** The sum of the items' sizes; read from the column and kept per list, so asking again is free. */
export function totalSizeOf(list: ItemList): number {
  if (list instanceof ColumnList) return list.totalSize();
  let sum = 0;
  for (let i = 0; i < list.length; i++) sum += list.at(i).size;
  return sum;
}

export const EMPTY_ITEM_LIST: ItemList = new ItemColumns().view();

export function itemListFromRows(rows: readonly ItemRow[]): ItemList {
  const cols = new ItemColumns();
  cols.append(rows);
  return cols.view();
}

/** The rows of a list as plain objects; for small lists and tests. */
export function itemListToArray(list: ItemList): ItemRow[] {
  const out: ItemRow[] = [];
  for (let i = 0; i < list.length; i++) out.push(list.at(i));
  return out;
}

/** The ids of a list, in order. */
export function itemListIds(list: ItemList): number[] {
  const out: number[] = new Array<number>(list.length);
  for (let i = 0; i < list.length; i++) out[i] = list.idAt(i);
  return out;
}
