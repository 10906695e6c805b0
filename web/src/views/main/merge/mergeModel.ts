// The states of the library merge dialog and how events move between them.

export interface MergeReport {
  failed?: string | null;
  sourceFolders?: number;
  itemsAdded?: number;
  itemsMerged?: number;
  vfolders?: number;
  smartFolders?: number;
  tags?: number;
  errors?: string[];
}

export type MergeState =
  | { kind: "picking" }
  | { kind: "confirm"; path: string; folders: number; items: number }
  | { kind: "running"; done: number; total: number }
  | { kind: "done"; report: MergeReport }
  | { kind: "error"; message: string; report?: MergeReport };

export type MergeEvent =
  | { type: "picked"; path: string; folders: number; items: number }
  | { type: "start" }
  | { type: "progress"; done: number; total: number }
  | { type: "finished"; report: MergeReport }
  | { type: "failed"; message: string };

export const MAX_ERRORS_SHOWN = 40;

/** The report's counts as the dialog lists them: each row's text and field. */
export const REPORT_ROWS = [
  ["merge.foldersAdded", "sourceFolders"],
  ["merge.itemsImported", "itemsAdded"],
  ["merge.itemsMerged", "itemsMerged"],
  ["merge.vfolders", "vfolders"],
  ["merge.smart", "smartFolders"],
  ["merge.tags", "tags"],
] as const;

/** Whether a merge wrote anything into the library, or had something to say of a row. */
export function wroteAnything(r: MergeReport): boolean {
  return REPORT_ROWS.some(([, field]) => (r[field] ?? 0) > 0) || (r.errors ?? []).length > 0;
}

/** The preview's refusal of the open library's own file is shown as the translated text. */
export function previewErrorText(message: string, sameText: string): string {
  return message.toLowerCase().includes("same library") ? sameText : message;
}

export function mergeReducer(s: MergeState, e: MergeEvent): MergeState {
  switch (e.type) {
    case "picked":
      return { kind: "confirm", path: e.path, folders: e.folders, items: e.items };
    case "start":
      return s.kind === "confirm" ? { kind: "running", done: 0, total: s.items } : s;
    case "progress":
      // Progress of a merge this dialog did not start changes nothing.
      return s.kind === "running" ? { kind: "running", done: e.done, total: e.total } : s;
    case "finished":
      if (s.kind !== "running") return s;
      if (!e.report.failed) return { kind: "done", report: e.report };
      // A merge that stops part way keeps what it wrote: the report says so.
      return wroteAnything(e.report) ? { kind: "error", message: e.report.failed, report: e.report } : { kind: "error", message: e.report.failed };
    case "failed":
      return { kind: "error", message: e.message };
  }
}

/** The bar's share in percent: 0 without a total, at most 100. */
export function barPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (done / total) * 100));
}
