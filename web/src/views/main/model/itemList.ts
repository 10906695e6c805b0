// The loaded rows of the current query, held by column so that a million of them stay small:
// numbers in typed arrays, repeated short strings (extension, label) interned, the rest in plain
// arrays, and a row object built only when asked for.
import type { ItemRow } from "../../../api/generated/commands";
import { aspectOf } from "./kinds";

export type { ItemRow };

export interface ItemList {
  readonly length: number;
  at(index: number): ItemRow;
  idAt(index: number): number;
  /** -1 when the id is not in the list. */
  indexOf(id: number): number;
  /** Width over height as the layouts take it, where the list can tell it without building the row. */
  aspectAt?(index: number): number;
  /** The rows the list is expected to reach once loaded (the query's count), when known. */
  readonly expected?: number;
}

/**
 * The room to make for `need` values where `cap` are held: doubling, but never past the count
 * the list is expected to reach, so the last page of a long load does not leave up to half the
 * room unused (a million rows would otherwise sit in room for a million and a half).
 */
export function capacityFor(need: number, cap: number, expected?: number, least = 1024): number {
  if (need <= cap) return cap;
  const doubled = Math.max(need, cap * 2, least);
  return expected !== undefined && expected >= need ? Math.min(doubled, expected) : doubled;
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
/** The row has a hash of the usual form, held in the two halves. */
const FLAG_HASH = 4;

/** Where the last path segment starts. */
const baseStart = (path: string) => Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1;

const HASH_FORM = /^[0-9a-f]{16}$/;

const toInt = (v: number | null | undefined) => (v === null || v === undefined ? NONE : v);
const fromInt = (v: number) => (v === NONE ? null : v);

type Packed = Float64Array | Int32Array | Uint32Array | Uint16Array | Uint8Array | Int8Array;

function grown<T extends Packed>(a: T, cap: number, keep: number): T {
  const b = new (a.constructor as new (n: number) => T)(cap);
  b.set(a.subarray(0, keep));
  return b;
}

/** The array cut to its first `n` values, when it has room past them. */
const exact = <T extends Packed>(a: T, n: number): T => (a.length > n ? grown(a, n, n) : a);

/**
 * Whole numbers in 32 bits while they fit (ids and folder ids nearly always do), turning to
 * 64-bit floats for good at the first one that does not.
 */
class IntColumn {
  a: Int32Array | Float64Array = new Int32Array(0);
  grow(cap: number, keep: number): void {
    this.a = grown(this.a, cap, keep);
  }
  set(i: number, v: number): void {
    if (this.a instanceof Int32Array && (v | 0) !== v) this.a = Float64Array.from(this.a);
    this.a[i] = v;
  }
  trim(n: number): void {
    this.a = exact(this.a, n);
  }
}

const SMALL_MAX = 0xfffe;
const SMALL_NONE = 0xffff;

/**
 * Small whole numbers or null (pixel sizes): 16 bits each while every value is in 0..65534,
 * turning to 32 bits for good at the first that is not.
 */
class SmallIntColumn {
  private a: Uint16Array | Int32Array = new Uint16Array(0);
  grow(cap: number, keep: number): void {
    this.a = grown(this.a, cap, keep);
  }
  set(i: number, v: number | null | undefined): void {
    const value = v === null || v === undefined ? null : v;
    if (this.a instanceof Uint16Array) {
      if (value === null) {
        this.a[i] = SMALL_NONE;
        return;
      }
      if (Number.isInteger(value) && value >= 0 && value <= SMALL_MAX) {
        this.a[i] = value;
        return;
      }
      const wide = new Int32Array(this.a.length);
      for (let k = 0; k < this.a.length; k++) wide[k] = this.a[k] === SMALL_NONE ? NONE : this.a[k];
      this.a = wide;
    }
    this.a[i] = toInt(value);
  }
  get(i: number): number | null {
    const v = this.a[i];
    if (this.a instanceof Uint16Array) return v === SMALL_NONE ? null : v;
    return fromInt(v);
  }
  trim(n: number): void {
    this.a = exact(this.a, n);
  }
}

/** Codes of an interned column: 16 bits while there are few values, 32 from the first that needs them. */
class CodeColumn {
  a: Uint16Array | Uint32Array = new Uint16Array(0);
  grow(cap: number, keep: number): void {
    this.a = grown(this.a, cap, keep);
  }
  set(i: number, code: number): void {
    if (this.a instanceof Uint16Array && code > 0xffff) this.a = Uint32Array.from(this.a);
    this.a[i] = code;
  }
  trim(n: number): void {
    this.a = exact(this.a, n);
  }
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/**
 * Short strings packed as UTF-8 into one buffer: a million file names cost their bytes and an
 * offset each instead of a string object each. Appends only; a row written again keeps its new
 * string on the side.
 */
class TextColumn {
  private bytes = new Uint8Array(0);
  private used = 0;
  /** Row i's bytes run from ends[i - 1] (0 for the first) to ends[i]. */
  private ends = new Uint32Array(0);
  private readonly replaced = new Map<number, string>();

  grow(cap: number, keep: number): void {
    this.ends = grown(this.ends, cap, keep);
  }

  /** Appends the string of row `i`, which must be the row after the last one appended. */
  push(i: number, s: string): void {
    const n = s.length;
    if (this.used + n * 3 > this.bytes.length) {
      const b = new Uint8Array(Math.max(this.used + n * 3, this.bytes.length * 2, 4096));
      b.set(this.bytes.subarray(0, this.used));
      this.bytes = b;
    }
    let k = 0;
    for (; k < n; k++) {
      const c = s.charCodeAt(k);
      if (c >= 0x80) break;
      this.bytes[this.used + k] = c;
    }
    if (k < n) k += encoder.encodeInto(s.slice(k), this.bytes.subarray(this.used + k)).written;
    this.used += k;
    this.ends[i] = this.used;
  }

  set(i: number, s: string): void {
    this.replaced.set(i, s);
  }

  get(i: number): string {
    const r = this.replaced.get(i);
    if (r !== undefined) return r;
    const from = i === 0 ? 0 : this.ends[i - 1];
    // One flat string; building it by pieces would leave a trail of garbage for each read.
    return decoder.decode(this.bytes.subarray(from, this.ends[i]));
  }

  /** Gives back the spare room once no more rows come; `n` rows are kept. */
  trim(n: number): void {
    if (this.bytes.length > this.used) this.bytes = this.bytes.slice(0, this.used);
    this.ends = exact(this.ends, n);
  }
}

/**
 * The append-only column store behind the lists. Appending grows the columns by doubling, so
 * loading page after page copies each row a bounded number of times.
 * Lists published from it are views of its first `length` rows. Fields most rows leave empty
 * (a shown name other than the file name, title, companion, odd hashes, a duration) are kept by
 * row on the side. Once the last page is in, the columns are cut to the rows they hold.
 */
export class ItemColumns {
  private cap = 0;
  length = 0;
  /** The rows this store is expected to reach; growth stops there. */
  expected: number | undefined;
  private readonly id = new IntColumn();
  private readonly folderId = new IntColumn();
  private size = new Float64Array(0);
  private mtimeMs = new Float64Array(0);
  private addedAtMs = new Float64Array(0);
  /** Only sounds and videos have one. */
  private readonly durationMs = new Map<number, number>();
  private readonly width = new SmallIntColumn();
  private readonly height = new SmallIntColumn();
  private rating = new Int8Array(0);
  private flags = new Uint8Array(0);
  private readonly ext = new CodeColumn();
  private readonly label = new CodeColumn();
  private readonly exts = new Interner();
  private readonly labels = new Interner();
  /** Paths are held as their directory (interned, separator included) and their last segment. */
  private readonly dir = new CodeColumn();
  private readonly dirs = new Interner();
  private readonly base = new TextColumn();
  private readonly fileId = new TextColumn();
  /** The shown name where it is not the path's last segment. */
  private readonly name = new Map<number, string>();
  private readonly title = new Map<number, string>();
  private readonly companionOf = new Map<number, number>();
  /** 16 lower-case hex digits, the usual form, go into two 32-bit halves; others stay strings. */
  private hashHi = new Uint32Array(0);
  private hashLo = new Uint32Array(0);
  private readonly hashText = new Map<number, string>();
  /**
   * Open addressing from id to row: each slot holds a row index + 1 (0 is free), so the index
   * costs a few bytes a row where a Map would cost tens.
   */
  private slots = new Int32Array(0);
  private indexed = 0;

  private grow(need: number): void {
    if (need <= this.cap) return;
    const cap = capacityFor(need, this.cap, this.expected);
    const n = this.length;
    this.id.grow(cap, n);
    this.folderId.grow(cap, n);
    this.size = grown(this.size, cap, n);
    this.mtimeMs = grown(this.mtimeMs, cap, n);
    this.addedAtMs = grown(this.addedAtMs, cap, n);
    this.width.grow(cap, n);
    this.height.grow(cap, n);
    this.rating = grown(this.rating, cap, n);
    this.flags = grown(this.flags, cap, n);
    this.ext.grow(cap, n);
    this.label.grow(cap, n);
    this.dir.grow(cap, n);
    this.hashHi = grown(this.hashHi, cap, n);
    this.hashLo = grown(this.hashLo, cap, n);
    this.base.grow(cap, n);
    this.fileId.grow(cap, n);
    this.cap = cap;
  }

  append(rows: readonly ItemRow[]): void {
    this.grow(this.length + rows.length);
    for (const row of rows) {
      const i = this.length++;
      this.id.set(i, row.id);
      const cut = baseStart(row.path);
      this.dir.set(i, this.dirs.code(row.path.slice(0, cut)));
      const base = row.path.slice(cut);
      this.base.push(i, base);
      this.fileId.push(i, row.fileId ?? "");
      this.flags[i] = 0;
      // Optional fields a row leaves out read as null, not as the zero of a fresh column.
      this.width.set(i, null);
      this.height.set(i, null);
      // Compared with the string at hand: reading it back from the column would cost a string a row.
      if (row.name !== base) this.name.set(i, row.name);
      this.writeFields(i, row);
    }
  }

  /** Writes the given fields of row `i`. */
  write(i: number, p: Partial<ItemRow>): void {
    if (p.id !== undefined && p.id !== this.id.a[i]) {
      // An id never changes in practice; keep the index honest if it does.
      this.slots = new Int32Array(0);
      this.indexed = 0;
      this.id.set(i, p.id);
    }
    if (p.path !== undefined) {
      const oldName = this.nameAt(i);
      const cut = baseStart(p.path);
      this.dir.set(i, this.dirs.code(p.path.slice(0, cut)));
      this.base.set(i, p.path.slice(cut));
      this.setName(i, p.name ?? oldName);
    }
    if (p.fileId !== undefined) this.fileId.set(i, p.fileId);
    this.writeFields(i, p);
  }

  /** Writes the given fields of row `i` but its path and file id. */
  private writeFields(i: number, p: Partial<ItemRow>): void {
    if (p.folderId !== undefined) this.folderId.set(i, p.folderId);
    if (p.path === undefined && p.name !== undefined) this.setName(i, p.name);
    if (p.ext !== undefined) this.ext.set(i, this.exts.code(p.ext));
    if (p.size !== undefined) this.size[i] = p.size;
    if (p.mtimeMs !== undefined) this.mtimeMs[i] = p.mtimeMs;
    if ("width" in p) this.width.set(i, p.width);
    if ("height" in p) this.height.set(i, p.height);
    if (p.rating !== undefined) this.rating[i] = p.rating;
    if ("label" in p) this.label.set(i, this.labels.code(p.label));
    if (p.missing !== undefined) this.flags[i] = p.missing ? this.flags[i] | FLAG_MISSING : this.flags[i] & ~FLAG_MISSING;
    if (p.trashed !== undefined) this.flags[i] = p.trashed ? this.flags[i] | FLAG_TRASHED : this.flags[i] & ~FLAG_TRASHED;
    if ("title" in p) {
      if (p.title === null || p.title === undefined) this.title.delete(i);
      else this.title.set(i, p.title);
    }
    if (p.addedAtMs !== undefined) this.addedAtMs[i] = p.addedAtMs;
    if ("durationMs" in p) {
      if (p.durationMs === null || p.durationMs === undefined) this.durationMs.delete(i);
      else this.durationMs.set(i, p.durationMs);
    }
    if ("companionOf" in p) {
      if (p.companionOf === null || p.companionOf === undefined) this.companionOf.delete(i);
      else this.companionOf.set(i, p.companionOf);
    }
    if ("quickHash" in p) this.setHash(i, p.quickHash);
  }

  private setName(i: number, name: string): void {
    if (this.base.get(i) === name) this.name.delete(i);
    else this.name.set(i, name);
  }

  private nameAt(i: number): string {
    return this.name.get(i) ?? this.base.get(i);
  }

  private pathAt(i: number): string {
    return (this.dirs.values[this.dir.a[i]] ?? "") + this.base.get(i);
  }

  private setHash(i: number, h: string | null | undefined): void {
    this.hashText.delete(i);
    if (typeof h === "string" && HASH_FORM.test(h)) {
      this.hashHi[i] = parseInt(h.slice(0, 8), 16);
      this.hashLo[i] = parseInt(h.slice(8), 16);
      this.flags[i] |= FLAG_HASH;
      return;
    }
    this.flags[i] &= ~FLAG_HASH;
    // null stays null; an odd form is kept as it came
    if (typeof h === "string") this.hashText.set(i, h);
  }

  private hashAt(i: number): string | null {
    if (this.flags[i] & FLAG_HASH) {
      return this.hashHi[i].toString(16).padStart(8, "0") + this.hashLo[i].toString(16).padStart(8, "0");
    }
    return this.hashText.get(i) ?? null;
  }

  idAt(i: number): number {
    return this.id.a[i];
  }

  /** Width over height as the layouts take it, without building the row. */
  aspectAt(i: number): number {
    return aspectOf(this.width.get(i), this.height.get(i));
  }

  row(i: number): ItemRow {
    return {
      id: this.id.a[i],
      folderId: this.folderId.a[i],
      path: this.pathAt(i),
      name: this.nameAt(i),
      ext: this.exts.values[this.ext.a[i]] ?? "",
      size: this.size[i],
      mtimeMs: this.mtimeMs[i],
      width: this.width.get(i),
      height: this.height.get(i),
      rating: this.rating[i],
      label: this.labels.values[this.label.a[i]],
      fileId: this.fileId.get(i),
      missing: (this.flags[i] & FLAG_MISSING) !== 0,
      title: this.title.get(i) ?? null,
      addedAtMs: this.addedAtMs[i],
      trashed: (this.flags[i] & FLAG_TRASHED) !== 0,
      durationMs: this.durationMs.get(i) ?? null,
      companionOf: this.companionOf.get(i) ?? null,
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

  private slotOf(id: number): number {
    // Ids past 32 bits mix their high part in.
    const h = Math.imul((id | 0) ^ ((id / 4294967296) | 0), 0x9e3779b1);
    return h & (this.slots.length - 1);
  }

  /** Files rows [indexed, length) into the id table, keeping the first row of a repeated id. */
  private indexRows(): void {
    if (this.indexed === this.length) return;
    if (this.slots.length < this.length * 2) {
      let size = 1024;
      while (size < this.length * 2) size *= 2;
      this.slots = new Int32Array(size);
      this.indexed = 0;
    }
    const mask = this.slots.length - 1;
    const ids = this.id.a;
    for (let i = this.indexed; i < this.length; i++) {
      const id = ids[i];
      let s = this.slotOf(id);
      for (;;) {
        const at = this.slots[s];
        if (at === 0) {
          this.slots[s] = i + 1;
          break;
        }
        if (ids[at - 1] === id) break;
        s = (s + 1) & mask;
      }
    }
    this.indexed = this.length;
  }

  /** First position of the id below `limit`, -1 when absent. The index grows with the rows. */
  position(id: number, limit: number): number {
    this.indexRows();
    if (this.slots.length === 0) return -1;
    const mask = this.slots.length - 1;
    const ids = this.id.a;
    for (let s = this.slotOf(id); ; s = (s + 1) & mask) {
      const at = this.slots[s];
      if (at === 0) return -1;
      if (ids[at - 1] === id) return at - 1 < limit ? at - 1 : -1;
    }
  }

  /**
   * Gives back spare room once no more rows come: the columns, grown by doubling, are cut to
   * the rows they hold. Rows appended later grow them again.
   */
  trim(): void {
    const n = this.length;
    this.id.trim(n);
    this.folderId.trim(n);
    this.size = exact(this.size, n);
    this.mtimeMs = exact(this.mtimeMs, n);
    this.addedAtMs = exact(this.addedAtMs, n);
    this.width.trim(n);
    this.height.trim(n);
    this.rating = exact(this.rating, n);
    this.flags = exact(this.flags, n);
    this.ext.trim(n);
    this.label.trim(n);
    this.dir.trim(n);
    this.hashHi = exact(this.hashHi, n);
    this.hashLo = exact(this.hashLo, n);
    this.base.trim(n);
    this.fileId.trim(n);
    this.cap = n;
  }

  /** A list of the first `length` rows (all by default). */
  view(length = this.length): ItemList {
    return new ColumnList(this, Math.min(length, this.length), this.expected);
  }
}

const ROW_CACHE_LIMIT = 2048;

class ColumnList implements ItemList {
  private cache = new Map<number, ItemRow>();
  constructor(
    private readonly cols: ItemColumns,
    readonly length: number,
    readonly expected?: number,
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

  aspectAt(index: number): number {
    return this.cols.aspectAt(index);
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

/** Width over height of item `index`, as the layouts take it; read from the columns when it can be. */
export function aspectAtIndex(list: ItemList, index: number): number {
  if (list.aspectAt) return list.aspectAt(index);
  const row = list.at(index);
  return aspectOf(row.width, row.height);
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

/** The row of item `id` in the list, or null when the list does not hold it. */
export function rowIn(list: ItemList, id: number): ItemRow | null {
  const i = list.indexOf(id);
  return i < 0 ? null : list.at(i);
}

/** The ids of a list, in order. */
export function itemListIds(list: ItemList): number[] {
  const out: number[] = new Array<number>(list.length);
  for (let i = 0; i < list.length; i++) out[i] = list.idAt(i);
  return out;
}
