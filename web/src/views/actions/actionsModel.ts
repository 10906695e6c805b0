// Actions: named sequences of organising steps kept in local storage and run
// on the main window's targets through its undo manager.
import { readJson, writeJson } from "../../settings/storage";
import { currentOverrides, fixedKeys, keyHolder, type Overrides, type RowId, type ShortcutContext } from "../main/model/shortcuts";

export const ACTIONS_KEY = "marlun-quarn.actions.v1";
export const MAX_ACTIONS = 200;
export const MAX_STEPS = 30;
export const MAX_NAME = 200;
export const DETAIL_BATCH = 50;

export type Step =
  // Folder ids belong to one library: the step keeps that library's key.
  | { kind: "addFolders"; folders: number[]; lib: string | null }
  | { kind: "addTags"; tags: string[] }
  | { kind: "clearFolder" }
  | { kind: "clearTag" }
  | { kind: "rating"; value: number };

export type StepKind = Step["kind"];
export const STEP_KINDS: StepKind[] = ["addFolders", "addTags", "clearFolder", "clearTag", "rating"];

export interface Action {
  id: string;
  name: string;
  shortcut: string | null;
  steps: Step[];
}

export function defaultStep(kind: StepKind, lib: string | null): Step {
  switch (kind) {
    case "addFolders":
      return { kind, folders: [], lib };
    case "addTags":
      return { kind, tags: [] };
    case "rating":
      return { kind, value: 5 };
    case "clearFolder":
    case "clearTag":
      return { kind };
  }
}

/** Split at commas, full-width commas and line breaks; trimmed, empty and repeated parts dropped. */
export function splitTags(text: string): string[] {
  const out: string[] = [];
  for (const part of text.split(/[,\uFF0C\r\n]/)) {
    const tag = part.trim();
    if (tag !== "" && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export const isEmptyStep = (s: Step): boolean =>
  (s.kind === "addTags" && s.tags.length === 0) || (s.kind === "addFolders" && s.folders.length === 0);

export const canSave = (a: Pick<Action, "name" | "steps">): boolean =>
  a.name.trim() !== "" && a.steps.some((s) => !isEmptyStep(s));

const isLibKey = (v: unknown): v is string => typeof v === "string" && /^[0-9a-f]{16}$/.test(v);

function readStep(raw: unknown): Step | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  switch (r.kind) {
    case "addTags": {
      const texts = Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === "string") : [];
      return { kind: "addTags", tags: splitTags(texts.join(",")) };
    }
    case "addFolders": {
      const ids: number[] = [];
      for (const v of Array.isArray(r.folders) ? r.folders : [])
        if (typeof v === "number" && Number.isSafeInteger(v) && v > 0 && !ids.includes(v)) ids.push(v);
      return { kind: "addFolders", folders: ids, lib: isLibKey(r.lib) ? r.lib : null };
    }
    case "rating": {
      const v = typeof r.value === "number" && Number.isFinite(r.value) ? Math.min(5, Math.max(0, Math.round(r.value))) : 0;
      return { kind: "rating", value: v };
    }
    case "clearTag":
    case "clearFolder":
      return { kind: r.kind };
    default:
      return null;
  }
}

/** The stored list, validated: anything unreadable is dropped, never thrown. */
export function parseActions(raw: unknown): Action[] {
  if (!Array.isArray(raw)) return [];
  const out: Action[] = [];
  const seen = new Set<string>();
  for (const entry of raw.slice(0, MAX_ACTIONS)) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== "string" || e.id === "" || seen.has(e.id)) continue;
    seen.add(e.id);
    const name = (typeof e.name === "string" ? e.name.trim() : "").slice(0, MAX_NAME) || "Action";
    const steps: Step[] = [];
    for (const s of Array.isArray(e.steps) ? e.steps.slice(0, MAX_STEPS) : []) {
      const step = readStep(s);
      if (step) steps.push(step);
    }
    const shortcut = typeof e.shortcut === "string" && e.shortcut !== "" ? e.shortcut : null;
    out.push({ id: e.id, name, shortcut, steps });
  }
  return out;
}

export function newActionId(now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return "a" + now.toString(36) + tail;
}

// ---- the stored list, read once and shared by every view ----

let cache: Action[] | null = null;
const listeners = new Set<() => void>();

export function listActions(): Action[] {
  cache ??= parseActions(readJson(ACTIONS_KEY));
  return cache;
}

export function saveActions(list: Action[]): void {
  cache = list;
  writeJson(ACTIONS_KEY, list);
  for (const fn of [...listeners]) fn();
}

export function subscribeActions(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** Reads storage again on the next use (tests, another window's change). */
export function forgetActions(): void {
  cache = null;
}

export const actionForKey = (binding: string, list: readonly Action[] = listActions()): Action | null =>
  list.find((a) => a.shortcut === binding) ?? null;

/** Chosen folders that are gone: those not in this library's list, or all of another library's. */
export function goneFolders(step: Extract<Step, { kind: "addFolders" }>, libKey: string, existing: ReadonlySet<number>): number[] {
  if (step.lib !== libKey) return [...step.folders];
  return step.folders.filter((id) => !existing.has(id));
}

// ---- running ----

export interface RunDeps {
  libKey: string;
  /** The virtual folders of the open library. */
  folderIds: ReadonlySet<number>;
  itemDetail: (id: number) => Promise<{ tags: string[]; vfolders: { id: number }[] } | null>;
  addTags: (ids: number[], tags: string[]) => Promise<unknown>;
  removeTags: (ids: number[], tags: string[]) => Promise<unknown>;
  addToVFolder: (folderId: number, ids: number[]) => Promise<unknown>;
  removeFromVFolder: (folderId: number, ids: number[]) => Promise<unknown>;
  setRating: (ids: number[], rating: number) => Promise<unknown>;
}

async function readDetails(ids: number[], deps: RunDeps) {
  const out: { tags: string[]; vfolders: { id: number }[] }[] = [];
  for (let i = 0; i < ids.length; i += DETAIL_BATCH) {
    const batch = await Promise.all(ids.slice(i, i + DETAIL_BATCH).map((id) => deps.itemDetail(id)));
    for (const d of batch) if (d) out.push(d);
  }
  return out;
}

/** Runs the steps in order on the same ids; the first failure stops the run. */
export async function runSteps(action: Action, ids: number[], deps: RunDeps): Promise<void> {
  let details: Awaited<ReturnType<typeof readDetails>> | null = null;
  for (const step of action.steps) {
    switch (step.kind) {
      case "addTags":
        if (step.tags.length > 0) await deps.addTags(ids, step.tags);
        details = null;
        break;
      case "addFolders": {
        const gone = new Set(goneFolders(step, deps.libKey, deps.folderIds));
        for (const folder of step.folders) if (!gone.has(folder)) await deps.addToVFolder(folder, ids);
        details = null;
        break;
      }
      case "rating":
        await deps.setRating(ids, step.value);
        details = null;
        break;
      case "clearTag": {
        details ??= await readDetails(ids, deps);
        const tags = [...new Set(details.flatMap((d) => d.tags))];
        if (tags.length > 0) await deps.removeTags(ids, tags);
        break;
      }
      case "clearFolder": {
        details ??= await readDetails(ids, deps);
        const folders = [...new Set(details.flatMap((d) => d.vfolders.map((f) => f.id)))];
        for (const folder of folders) await deps.removeFromVFolder(folder, ids);
        break;
      }
    }
  }
}

// ---- shortcuts ----

export type KeyRefusal = { kind: "fixed" } | { kind: "taken"; name: string };

/** The window's key handler runs an action before any command, so an action's key must hide none there. */
const ACTION_CONTEXTS: readonly ShortcutContext[] = ["grid", "quick", "viewer"];

/**
 * Why an action cannot take this key: one of the window's or the sidebar's
 * fixed keys, a menu entry's own key or a shortcut command of the grid,
 * viewer or quick look (named by `rowName`, as the Preferences name it), or
 * another action's key.
 */
export function actionKeyRefusal(
  binding: string,
  actionId: string,
  actions: readonly Action[],
  rowName: (id: RowId) => string,
  overrides: Overrides = currentOverrides(),
): KeyRefusal | null {
  if (fixedKeys().some((f) => f.binding === binding)) return { kind: "fixed" };
  const held = keyHolder(binding, ACTION_CONTEXTS, overrides);
  if (held) return held.kind === "fixed" ? held : { kind: "taken", name: rowName(held.id) };
  const other = actions.find((a) => a.id !== actionId && a.shortcut === binding);
  return other ? { kind: "taken", name: other.name } : null;
}
