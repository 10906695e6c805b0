// What the tags panel shows and how a bulk rename rewrites names; no React here.
import type { TagGroupRow, TagInfo } from "../../../api/generated/commands";
import type { UiSettings } from "../../../settings/uiSettings";
import { foldText } from "../model/fold";

export type TagSort = UiSettings["tagSort"];
export type TagGroupBy = UiSettings["tagGroupBy"];
export type TagNav = { kind: "all" } | { kind: "starred" } | { kind: "group"; id: number } | { kind: "uncategorized" };

export const TAG_SORTS: readonly TagSort[] = ["az", "za", "countDesc", "countAsc"];

export function filterTags(tags: readonly TagInfo[], nav: TagNav, search: string): TagInfo[] {
  const q = foldText(search.trim());
  return tags.filter((t) => {
    switch (nav.kind) {
      case "all":
        break;
      case "starred":
        if (!t.starred) return false;
        break;
      case "group":
        if (!t.groupIds.includes(nav.id)) return false;
        break;
      case "uncategorized":
        if (t.groupIds.length > 0) return false;
        break;
    }
    return !q || foldText(t.name).includes(q);
  });
}

const byName = (a: TagInfo, b: TagInfo) => a.name.localeCompare(b.name);

export function sortTags(tags: readonly TagInfo[], sort: TagSort): TagInfo[] {
  const out = [...tags];
  switch (sort) {
    case "az":
      return out.sort(byName);
    case "za":
      return out.sort((a, b) => byName(b, a));
    case "countDesc":
      return out.sort((a, b) => b.count - a.count || byName(a, b));
    case "countAsc":
      return out.sort((a, b) => a.count - b.count || byName(a, b));
  }
}

/** The index letter of a name: A–Z or 0–9 after folding, else "#". */
export function firstLetter(name: string): string {
  const c = foldText(name).charAt(0).toUpperCase();
  return /^[A-Z0-9]$/.test(c) ? c : "#";
}

export interface TagSection {
  key: string;
  /** A group's name or an index letter; null for the tags in no group. */
  title: string | null;
  group?: TagGroupRow;
  tags: TagInfo[];
}

export function tagSections(
  sorted: readonly TagInfo[],
  nav: TagNav,
  groupBy: TagGroupBy,
  groups: readonly TagGroupRow[],
): TagSection[] {
  if (nav.kind === "all" && groupBy === "groups") {
    const out: TagSection[] = groups.map((g) => ({
      key: "g" + String(g.id),
      title: g.name,
      group: g,
      tags: sorted.filter((t) => t.groupIds.includes(g.id)),
    }));
    out.push({ key: "uncat", title: null, tags: sorted.filter((t) => t.groupIds.length === 0) });
    return out.filter((s) => s.tags.length > 0);
  }
  const byLetter = new Map<string, TagSection>();
  for (const t of sorted) {
    const l = firstLetter(t.name);
    let s = byLetter.get(l);
    if (!s) {
      s = { key: "l" + l, title: l, tags: [] };
      byLetter.set(l, s);
    }
    s.tags.push(t);
  }
  return [...byLetter.values()];
}

export interface BulkRenameForm {
  find: string;
  replace: string;
  format: string;
  start: number;
}

export interface RenameRow {
  from: string;
  to: string;
  /** The new name differs and is not empty, so it will be sent. */
  changed: boolean;
}

function findPattern(find: string): RegExp | null | "invalid" {
  const m = /^\/(.+)\/([a-z]*)$/s.exec(find);
  if (!m) return null;
  try {
    return new RegExp(m[1], m[2].includes("g") ? m[2] : m[2] + "g");
  } catch {
    return "invalid";
  }
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function isoDay(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${String(d.getUTCFullYear()).padStart(4, "0")}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())}`;
}

/** The new name of each selected name, in selection order. */
export function bulkRename(names: readonly string[], form: BulkRenameForm, today: Date = new Date()): RenameRow[] {
  const pattern = form.find ? findPattern(form.find) : null;
  const literal = form.find && pattern === null ? new RegExp(escapeRegExp(form.find), "gi") : null;
  const day = isoDay(today);
  const start = Number.isFinite(form.start) ? Math.max(0, Math.floor(form.start)) : 1;
  return names.map((from, i) => {
    let name = from;
    if (pattern instanceof RegExp) name = name.replace(pattern, form.replace);
    else if (literal) name = name.replace(literal, () => form.replace);
    if (form.format) {
      const base = name;
      // One pass, so a "$D" inside the old name is not expanded again.
      name = form.format.replace(/\$O|\$D|%(N+)/g, (whole, ns: string | undefined) => {
        if (ns) return String(start + i).padStart(ns.length, "0");
        return whole === "$O" ? base : day;
      });
    }
    const to = name.trim();
    return { from, to, changed: to !== "" && to !== from };
  });
}
