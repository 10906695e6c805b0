// Sidecars that could not be written wait in the notification centre, one
// notice per folder, until the back end says that they have been written.
// Values that another program changed while the library changed them too
// are told there as well, and beside the counts of "Sync XMP".
import type { XmpConflictsTold, XmpSyncStats, XmpWriteWaiting } from "../../../api/generated/commands";
import { translate, type Params } from "../../../i18n";
import { notices, type Notice, type NoticeStore } from "./notices";

export const XMP_WAITING_KEY = "app.xmpWriteWaiting";

const isFolderNotice = (n: Notice, folder: string) => n.key === XMP_WAITING_KEY && n.params?.folder === folder;

/** A folder's notice replaced by what the event says, or taken away once its sidecars are written. */
export function onXmpWriteWaiting(
  p: XmpWriteWaiting,
  store: NoticeStore = notices,
  t: (key: string, params?: Params) => string = translate,
): void {
  store.removeWhere((n) => isFolderNotice(n, p.folder));
  if (!p.waiting) return;
  const params = { folder: p.folder, reason: p.reason };
  store.add(t(XMP_WAITING_KEY, params), undefined, { key: XMP_WAITING_KEY, params });
}

export const XMP_CONFLICT_KEYS = {
  rating: "app.xmpConflictRating",
  label: "app.xmpConflictLabel",
  keywords: "app.xmpConflictKeywords",
} as const;

const FIELD_KEYS: Record<string, string> = {
  rating: "app.xmpFieldRating",
  label: "app.xmpFieldLabel",
  keywords: "app.xmpFieldKeywords",
};

/** How many conflicts get a notice of their own; the rest are counted in one. */
export const CONFLICT_NOTICES = 5;

type Translate = (key: string, params?: Params) => string;

const shown = (value: string, t: Translate) => (value === "" ? t("app.xmpNone") : value);

/** One notice per value that another program changed while the library changed it too, naming the photo and what was kept. */
export function onXmpConflicts(p: XmpConflictsTold, store: NoticeStore = notices, t: Translate = translate): void {
  // The newest notice comes first: the count of the rest below the photos named.
  const listed = p.conflicts.slice(0, CONFLICT_NOTICES);
  const more = Number(p.total) - listed.length;
  if (more > 0) {
    const params = { n: String(more) };
    store.add(t("app.xmpConflictsMore", params), undefined, { key: "app.xmpConflictsMore", params });
  }
  for (const c of [...listed].reverse()) {
    const params = { name: c.name, kept: shown(c.kept, t), other: shown(c.other, t) };
    const key = XMP_CONFLICT_KEYS[c.field as keyof typeof XMP_CONFLICT_KEYS] ?? XMP_CONFLICT_KEYS.rating;
    store.add(t(key, params), undefined, { key, params });
  }
}

/** What the window shows after "Sync XMP": the counts, then the photos whose values were kept as the library has them. */
export function syncResultText(r: XmpSyncStats, t: Translate = translate, count: (n: number) => string = String): string {
  const counts = t("app.syncResult", {
    read: count(Number(r.read)),
    written: count(Number(r.written)),
    conflicts: count(Number(r.conflicts)),
    errors: count(Number(r.errors)),
  });
  const kept = r.conflicted;
  if (kept.length === 0) return counts;
  const named = kept.slice(0, 3).map((c) => `${c.name} (${t(FIELD_KEYS[c.field] ?? FIELD_KEYS.rating)})`);
  const rest = kept.length - named.length;
  const list = rest > 0 ? t("app.syncKeptMore", { list: named.join(", "), n: count(rest) }) : named.join(", ");
  return `${counts}. ${t("app.syncKept", { list })}`;
}
