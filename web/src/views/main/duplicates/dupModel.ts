// Pure logic of the duplicate finder: which copy each group keeps, what the
// merge would trash, and the generation that drops answers of older scans.
import type { DuplicateGroup } from "../../../api/generated/commands";

export type DupMethod = "same" | "similar";

export const SIMILAR_MIN = 0.8;
export const SIMILAR_MAX = 1;
export const SIMILAR_STEP = 0.02;
export const DETAIL_BATCH = 40;
export const REGROUP_MS = 100;
export const GROUP_LIMIT = 1000;

/** The item fields the finder shows and decides by. */
export interface DupItem {
  id: number;
  name: string;
  path: string;
  size: number;
  width?: number | null;
  height?: number | null;
  ext: string;
  addedAtMs?: number | null;
  mtimeMs?: number | null;
}

export interface Group {
  hash: string;
  itemIds: number[];
}

const FORMAT_ORDER = ["png", "bmp", "jpg", "jpeg", "webp", "avif"];

const formatRank = (ext: string | undefined) => {
  const i = FORMAT_ORDER.indexOf((ext ?? "").toLowerCase());
  return i < 0 ? FORMAT_ORDER.length : i;
};

const pixels = (it: DupItem | undefined) => (it?.width ?? 0) * (it?.height ?? 0);

/** Negative when `a` is the better one to keep. */
function compareForKeep(method: DupMethod, a: number, b: number, items: ReadonlyMap<number, DupItem>): number {
  const x = items.get(a);
  const y = items.get(b);
  if (method === "same") {
    const d = (x?.addedAtMs ?? 0) - (y?.addedAtMs ?? 0);
    if (d !== 0) return d;
    return a - b;
  }
  const p = pixels(y) - pixels(x);
  if (p !== 0) return p;
  const f = formatRank(x?.ext) - formatRank(y?.ext);
  if (f !== 0) return f;
  const s = (y?.size ?? 0) - (x?.size ?? 0);
  if (s !== 0) return s;
  return a - b;
}

export function keeperOf(method: DupMethod, ids: readonly number[], items: ReadonlyMap<number, DupItem>): number {
  let best = ids[0];
  for (const id of ids.slice(1)) if (compareForKeep(method, id, best, items) < 0) best = id;
  return best;
}

export function chooseKeepers(
  method: DupMethod,
  groups: readonly Group[],
  items: ReadonlyMap<number, DupItem>,
): Map<string, number> {
  const out = new Map<string, number>();
  for (const g of groups) if (g.itemIds.length > 0) out.set(g.hash, keeperOf(method, g.itemIds, items));
  return out;
}

/** Only the restricted ids stay; groups left with fewer than two go. */
export function restrictGroups(groups: readonly DuplicateGroup[], restrict: readonly number[] | null): Group[] {
  const plain = groups.map((g) => ({ hash: g.hash, itemIds: [...g.itemIds] }));
  if (restrict === null) return plain.filter((g) => g.itemIds.length >= 2);
  const allowed = new Set(restrict);
  return plain.map((g) => ({ hash: g.hash, itemIds: g.itemIds.filter((id) => allowed.has(id)) })).filter((g) => g.itemIds.length >= 2);
}

/** Every id of the groups, each once. */
export function idsOf(groups: readonly Group[]): number[] {
  return [...new Set(groups.flatMap((g) => g.itemIds))];
}

/** The listed items that are not their group's keeper, and their total size. */
export function trashPlan(
  groups: readonly Group[],
  kept: ReadonlyMap<string, number>,
  items: ReadonlyMap<number, DupItem>,
): { ids: number[]; bytes: number } {
  const ids: number[] = [];
  let bytes = 0;
  for (const g of groups) {
    const keep = kept.get(g.hash);
    for (const id of g.itemIds) {
      if (id === keep) continue;
      ids.push(id);
      bytes += items.get(id)?.size ?? 0;
    }
  }
  return { ids, bytes };
}

/** Snaps a slider value into the finder's range and steps. */
export function clampSimilarity(v: number): number {
  if (!Number.isFinite(v)) return SIMILAR_MIN;
  const stepped = SIMILAR_MIN + Math.round((v - SIMILAR_MIN) / SIMILAR_STEP) * SIMILAR_STEP;
  return Math.min(SIMILAR_MAX, Math.max(SIMILAR_MIN, Number(stepped.toFixed(2))));
}

export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((done / total) * 100)));
}

/** Reads the details of ids not yet known, `batch` at a time in parallel; failures are skipped. */
export async function loadDetails(
  ids: readonly number[],
  known: ReadonlyMap<number, DupItem>,
  read: (id: number) => Promise<DupItem | null>,
  batch = DETAIL_BATCH,
): Promise<Map<number, DupItem>> {
  const out = new Map(known);
  const missing = ids.filter((id) => !out.has(id));
  for (let i = 0; i < missing.length; i += batch) {
    const part = missing.slice(i, i + batch);
    const got = await Promise.all(part.map((id) => read(id).catch(() => null)));
    got.forEach((it) => {
      if (it) out.set(it.id, it);
    });
  }
  return out;
}

/** Counts scans; an answer is used only while its number is still the latest. */
export class Generation {
  private n = 0;
  next(): number {
    return ++this.n;
  }
  isCurrent(n: number): boolean {
    return n === this.n;
  }
}
