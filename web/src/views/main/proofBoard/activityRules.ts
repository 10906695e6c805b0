// What the background duties and the proofing board decide about client
// activity: which albums are watched, which submissions and finals news are
// new, and where an album's photos came from. Pure: the callers keep the
// "seen" records and pass them in.
import type { FinalNewsEntry, NewActivity } from "../../../api/generated/commands";
import type { ProofAlbumListEntry } from "../../../api/proofTypes";
import type { Location } from "../model/location";

export type T = (key: string, vars?: Record<string, string | number>) => string;

type Watched = Pick<ProofAlbumListEntry, "id" | "status" | "remoteId">;

export const isWatched = (a: Watched): boolean => a.status === "published" && !!a.remoteId;

export interface Pairing {
  paired: boolean;
  /** Why the stored pairing cannot be read, when it cannot. */
  error?: string | null;
  /** Of that, the keyring's own words, when it was the keyring that refused. */
  system?: string | null;
  /** Rises on every account check, so a re-pairing restarts the poller even with the same albums. */
  generation: number;
}

/** The poller's identity: empty when nothing is to be watched. */
export function watchKey(albums: readonly Watched[], pairing: Pairing): string {
  if (!pairing.paired) return "";
  const ids = albums.filter(isWatched).map((a) => a.id);
  return ids.length === 0 ? "" : `${pairing.generation}:${ids.join(",")}`;
}

type Round = Pick<NewActivity, "albumId" | "seq">;

/** Submissions of watched albums that are newer than what the album has applied. */
export function freshRounds<R extends Round>(rounds: readonly R[], albums: readonly (Watched & Pick<ProofAlbumListEntry, "lastSeq">)[]): R[] {
  const byId = new Map(albums.map((a) => [a.id, a]));
  return rounds.filter((r) => {
    const a = byId.get(r.albumId);
    return !!a && isWatched(a) && r.seq > a.lastSeq;
  });
}

export function roundKey(album: Pick<ProofAlbumListEntry, "remoteId"> | null | undefined, r: Round): string {
  return `${album?.remoteId || `local-${r.albumId}`}:${r.seq}`;
}

/** Submissions not announced before, and the announced keys with theirs appended. */
export function newRounds<R extends Round>(rounds: readonly R[], albums: readonly Pick<ProofAlbumListEntry, "id" | "remoteId">[], seen: readonly string[]): { fresh: R[]; seen: string[] } {
  const byId = new Map(albums.map((a) => [a.id, a]));
  const known = new Set(seen);
  const fresh = rounds.filter((r) => !known.has(roundKey(byId.get(r.albumId), r)));
  if (fresh.length === 0) return { fresh, seen: [...seen] };
  return { fresh, seen: [...seen, ...fresh.map((r) => roundKey(byId.get(r.albumId), r))] };
}

export function roundParts(r: Pick<NewActivity, "picked" | "notes" | "regions" | "generalNote">, t: T): string[] {
  const parts = [t("proof.newPicked", { n: r.picked })];
  if (r.notes > 0) parts.push(t("proof.newNotes", { n: r.notes }));
  if (r.regions > 0) parts.push(t("proof.newRegions", { n: r.regions }));
  if (r.generalNote) parts.push(t("proof.newGeneral"));
  return parts;
}

/** The first submission not yet applied to its album. */
export function nextToApply<R extends Round>(rounds: readonly R[], applied: ReadonlyMap<number, number>): R | null {
  return rounds.find((r) => r.seq > (applied.get(r.albumId) ?? 0)) ?? null;
}

export function updateBlocked(locked: boolean, busyAlbum: number | null | undefined, updating: boolean): boolean {
  return locked || (busyAlbum !== null && busyAlbum !== undefined) || updating;
}

export function nameList(names: readonly string[], max: number, more: (n: number) => string): string {
  const head = names.slice(0, max).join(", ");
  return names.length > max ? `${head} ${more(names.length - max)}` : head;
}

export interface Device {
  kind?: unknown;
  os?: unknown;
  browser?: unknown;
  city?: unknown;
  country?: unknown;
}

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

export function deviceLine(d: Device | null | undefined, labels: { mobile: string; tablet: string; desktop: string }): string {
  if (!d || typeof d !== "object") return "";
  const kind = d.kind === "mobile" || d.kind === "tablet" || d.kind === "desktop" ? labels[d.kind] : "";
  const place = [text(d.city), text(d.country)].filter((s) => s !== "").join(", ");
  return [kind, text(d.os), text(d.browser), place].filter((s) => s !== "").join(" · ");
}

export type SeenNews = Record<string, { m: number; r: number }>;

export interface NewsAlert {
  kind: "review" | "message";
  entry: FinalNewsEntry;
}

const time = (v: number | null | undefined): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** Alerts for finals news newer than what was seen; an album seen for the first time is only recorded. */
export function newsAlerts(news: readonly FinalNewsEntry[], seen: SeenNews): { alerts: NewsAlert[]; seen: SeenNews; changed: boolean } {
  const next: SeenNews = { ...seen };
  const alerts: NewsAlert[] = [];
  let changed = false;
  for (const e of news) {
    const m = time(e.lastMessageAt);
    const r = time(e.lastReviewAt);
    const before = Object.prototype.hasOwnProperty.call(seen, e.remoteId) ? seen[e.remoteId] : undefined;
    if (!before || before.m !== m || before.r !== r) {
      next[e.remoteId] = { m, r };
      changed = true;
    }
    if (!before) continue;
    if (r > time(before.r)) alerts.push({ kind: "review", entry: e });
    else if (m > time(before.m) && e.unread > 0) alerts.push({ kind: "message", entry: e });
  }
  return { alerts, seen: next, changed };
}

const sig = (v: number | null | undefined) => (v === null || v === undefined ? "" : String(v));

/** Albums whose review state moved since the last poll, and the signatures to compare with next time. */
export function finalsSignature(news: readonly FinalNewsEntry[], previous: ReadonlyMap<number, string>): { albumIds: number[]; next: Map<number, string> } {
  const next = new Map<number, string>();
  const albumIds: number[] = [];
  for (const e of news) {
    const s = `${e.changes}:${sig(e.approvedAt)}:${sig(e.lastReviewAt)}`;
    next.set(e.albumId, s);
    if (previous.get(e.albumId) !== s) albumIds.push(e.albumId);
  }
  return { albumIds, next };
}

export type SourceLocation = Extract<Location, { kind: "all" | "folder" | "vfolder" | "smart" | "tag" }>;

const ID = /^[0-9]+$/;

/** The place a stored source key names; null for a form this program does not know. */
export function parseSourceKey(key: string): SourceLocation | null {
  if (key === "all") return { kind: "all" };
  if (key.startsWith("f:")) {
    const rest = key.slice(2);
    const cut = rest.indexOf("/");
    const id = cut < 0 ? rest : rest.slice(0, cut);
    if (!ID.test(id)) return null;
    const subPath = cut < 0 ? "" : rest.slice(cut + 1);
    return subPath ? { kind: "folder", id: Number(id), subPath } : { kind: "folder", id: Number(id) };
  }
  if (key.startsWith("v:") && ID.test(key.slice(2))) return { kind: "vfolder", id: Number(key.slice(2)) };
  if (key.startsWith("sf:") && ID.test(key.slice(3))) return { kind: "smart", id: Number(key.slice(3)) };
  if (key.startsWith("t:") && key.length > 2) return { kind: "tag", name: key.slice(2) };
  return null;
}

export interface LibraryPlaces {
  folders: readonly { id: number; path: string; online: boolean }[];
  vfolders: readonly { id: number }[];
  smart: readonly { id: number }[];
  tags: readonly { name: string }[];
}

export type ResolvedSource =
  | { loc: SourceLocation; path: string | null; offline: boolean; missing: null }
  | { loc: null; path: null; offline: false; missing: "gone" | "none" };

const missing = (why: "gone" | "none"): ResolvedSource => ({ loc: null, path: null, offline: false, missing: why });
const target = (loc: SourceLocation, path: string | null = null, offline = false): ResolvedSource => ({ loc, path, offline, missing: null });

export function resolveSource(key: string | null | undefined, lib: LibraryPlaces): ResolvedSource {
  if (!key) return missing("none");
  if (key.startsWith("t:")) {
    const name = key.slice(2);
    const tag = lib.tags.find((x) => x.name.toLowerCase() === name);
    return tag ? target({ kind: "tag", name: tag.name }) : missing("gone");
  }
  const loc = parseSourceKey(key);
  if (!loc) return missing("none");
  switch (loc.kind) {
    case "all":
      return target(loc);
    case "folder": {
      const f = lib.folders.find((x) => x.id === loc.id);
      if (!f) return missing("gone");
      const base = f.path.replace(/\/+$/, "");
      return target(loc, loc.subPath ? `${base}/${loc.subPath}` : base || "/", !f.online);
    }
    case "vfolder":
      return lib.vfolders.some((x) => x.id === loc.id) ? target(loc) : missing("gone");
    case "smart":
      return lib.smart.some((x) => x.id === loc.id) ? target(loc) : missing("gone");
    case "tag":
      return missing("none");
  }
}
