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

function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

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
  private readonly path: string[] = [];
  /** Undefined when the name is the path's last segment (the common case). */
  private readonly name: (string | undefined)[] = [];
  private readonly fileId: string[] = [];
  private readonly title: (string | null | undefined)[] = [];
  private readonly quickHash: (string | null | undefined)[] = [];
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
    this.cap = cap;
  }

  append(rows: readonly ItemRow[]): void {
    this.grow(this.length + rows.length);
    for (const row of rows) {
      const i = this.length++;
      this.id[i] = row.id;
      this.path.push(row.path);
      this.name.push(undefined);
      this.fileId.push(row.fileId);
      this.title.push(undefined);
      this.quickHash.push(undefined);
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
      this.path[i] = p.path;
      if (p.name === undefined) this.setName(i, oldName);
    }
    if (p.name !== undefined) this.setName(i, p.name);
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
    if ("quickHash" in p) this.quickHash[i] = p.quickHash ?? undefined;
  }

  private setName(i: number, name: string): void {
    this.name[i] = baseName(this.path[i]) === name ? undefined : name;
  }

  private nameAt(i: number): string {
    return this.name[i] ?? baseName(this.path[i]);
  }

  idAt(i: number): number {
    return this.id[i];
  }

  row(i: number): ItemRow {
    return {
      id: this.id[i],
      folderId: this.folderId[i],
      path: this.path[i],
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
      quickHash: this.quickHash[i] ?? null,
    };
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
