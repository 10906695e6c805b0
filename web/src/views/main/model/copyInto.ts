// Copying items into a source folder: where the copies go, which items are
// already there, and how the outcome reads.
import type { CopyReport } from "../../../api/generated/commands";

export type CopyErrorKind = "offline" | "readOnly" | "denied" | "full" | "other";

// Phrases of the back end's own refusals and of Linux's strerror texts. The
// closing parenthesis keeps "os error 2)" and "os error 1)" from matching 20
// or 13.
const KIND_PHRASES: readonly [CopyErrorKind, readonly string[]][] = [
  ["offline", ["not inside an online source", "not a folder", "không phải thư mục", "os error 2)"]],
  ["readOnly", ["read-only file system", "os error 30"]],
  ["denied", ["permission denied", "os error 13", "operation not permitted", "os error 1)", "access is denied"]],
  ["full", ["no space left", "os error 28", "disk full", "not enough space"]],
];

export function copyErrorKind(err: string): CopyErrorKind {
  const text = err.toLowerCase();
  for (const [kind, phrases] of KIND_PHRASES) if (phrases.some((p) => text.includes(p))) return kind;
  return "other";
}

const KIND_KEYS: Record<CopyErrorKind, string> = {
  offline: "cps.offline",
  readOnly: "cps.readOnly",
  denied: "cps.denied",
  full: "cps.full",
  other: "cps.fail",
};

type T = (key: string, params?: Readonly<Record<string, unknown>>) => string;

export function copyErrorMessage(t: T, name: string, err: string): string {
  return t(KIND_KEYS[copyErrorKind(err)], { name, err });
}

/** The separator of a folder path: a backslash only for a path written with backslashes alone. */
function separatorOf(path: string): string {
  return path.includes("\\") && !path.includes("/") ? "\\" : "/";
}

export interface CopyTarget {
  dest: string;
  name: string;
}

export function copyTarget(folder: { path: string; name: string }, subPath: string | null | undefined): CopyTarget {
  const parts = (subPath ?? "").split("/").filter((p) => p !== "");
  if (parts.length === 0) return { dest: folder.path, name: folder.name };
  const sep = separatorOf(folder.path);
  const base = folder.path.endsWith(sep) ? folder.path.slice(0, -1) : folder.path;
  return { dest: base + sep + parts.join(sep), name: parts[parts.length - 1] };
}

/** The directory of a file path, with either separator. */
export function dirOfPath(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i <= 0 ? (i === 0 ? "/" : "") : path.slice(0, i);
}

/** The directories of the items, each once, in order. */
export function distinctDirs(paths: readonly string[]): string[] {
  return [...new Set(paths.map(dirOfPath))];
}

const trimSep = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, "") : p);

/** The items that do not already live in the destination directory. */
export function itemsToCopy<T extends { id: number; path: string }>(items: readonly T[], dest: string): T[] {
  const d = trimSep(dest);
  return items.filter((it) => trimSep(dirOfPath(it.path)) !== d);
}

/** Binary units with two decimals ("0 B" for nothing or nonsense). */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return u === 0 ? `${v} B` : `${v.toFixed(2)} ${units[u]}`;
}

/** The one toast that sums a copy up. */
export function copyReportText(t: T, name: string, r: CopyReport): string {
  const parts: string[] = [];
  if (r.copied.length > 0) parts.push(t("cps.done", { n: r.copied.length, name, size: formatBytes(r.bytes) }));
  if (r.duplicates.length > 0) parts.push(t("cps.skipped", { n: r.duplicates.length }));
  if (r.errors.length > 0) {
    const kinds = new Set(r.errors.map(copyErrorKind));
    if (kinds.size === 1 && !kinds.has("other")) parts.push(copyErrorMessage(t, name, r.errors[0]));
    else parts.push(t("drop.errors", { n: r.errors.length, list: r.errors.slice(0, 2).join("; ") }));
  }
  return parts.length > 0 ? parts.join(" · ") : t("cps.sameFolder");
}
