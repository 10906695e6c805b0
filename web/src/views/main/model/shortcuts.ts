// The keys of the command table's rows: the text form of a key combination,
// the matching of a key press to a command, the user's own keys for the
// rebindable commands and the conflicts between keys. A binding is
// "Mod+Alt+Shift+Code" (each modifier at most once, in that order); `Mod` is
// Ctrl, or Command on a Mac.
import { useSyncExternalStore } from "react";
import { isPlainObject, readJson, writeJson } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";
import {
  isAppKeyId,
  isMenuKeyId,
  rowViews,
  type AppKeyId,
  type Binding,
  type CommandId,
  type MenuKeyId,
  type Platform,
  type RowId,
  type RowView,
  type ShortcutContext,
} from "./commands";

export type { Binding, CommandId, Platform, RowId, ShortcutContext } from "./commands";
/** Command id to its own list of bindings; an empty list means no key. */
export type Overrides = Readonly<Partial<Record<CommandId, readonly Binding[]>>>;
type OverridesDraft = Partial<Record<CommandId, readonly Binding[]>>;

/** A rebindable command as the key model and the Preferences read it. */
export type ShortcutDef = RowView & { id: CommandId; kind: "command" };

export interface FixedKey {
  binding: Binding;
  when: readonly ShortcutContext[];
}

/** What already holds a key: a fixed key, a menu entry's own key, or another command. */
export type Conflict = { kind: "fixed" } | { kind: "menu"; id: MenuKeyId | AppKeyId } | { kind: "command"; id: CommandId };

export type SetBindingResult = { ok: true; overrides: Overrides } | { ok: false; conflict: Conflict };

const MAX_BINDING_LENGTH = 40;
const MAX_STORED_BINDINGS = 4;

const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ".split("");
const digits = "0123456789".split("");
const KEY_NAMES: ReadonlySet<string> = new Set([
  ...letters.map((l) => "Key" + l),
  ...digits.map((d) => "Digit" + d),
  ...Array.from({ length: 24 }, (_, i) => "F" + String(i + 1)),
  "Equal", "Minus", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote", "Slash",
  "Period", "Comma", "Enter", "Backspace", "Delete", "Tab", "Space", "Escape", "ArrowUp", "ArrowDown",
  "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Insert", "NumpadMultiply", "NumpadDivide",
]);

export function isKeyName(code: string): boolean {
  return KEY_NAMES.has(code);
}

function platformStrings(): string {
  try {
    return `${navigator.platform ?? ""} ${navigator.userAgent ?? ""}`;
  } catch {
    return "";
  }
}

/** `mac` on Apple systems; everything else takes the Ctrl forms. */
export function detectPlatform(): Platform {
  return /Mac|iPhone|iPad/.test(platformStrings()) ? "mac" : "win";
}

interface Table {
  rows: readonly RowView[];
  defs: readonly ShortcutDef[];
  byId: ReadonlyMap<string, RowView>;
  fixed: readonly FixedKey[];
}

const tables = new Map<Platform, Table>();

function tableFor(platform: Platform = currentPlatform): Table {
  let t = tables.get(platform);
  if (!t) {
    const rows = rowViews(platform);
    const defs = rows.filter((r): r is ShortcutDef => r.kind === "command");
    const fixed = rows.filter((r) => r.kind === "fixed").flatMap((r) => r.defaults.map((binding) => ({ binding, when: contextsOf(r, binding) })));
    t = { rows, defs, byId: new Map(rows.map((r) => [r.id, r])), fixed };
    tables.set(platform, t);
  }
  return t;
}

let currentPlatform: Platform = detectPlatform();

/** The platform whose defaults and fixed keys apply; tests switch it. */
export function setShortcutPlatform(p: Platform): void {
  currentPlatform = p;
}

export function shortcutPlatform(): Platform {
  return currentPlatform;
}

/** The rebindable commands in table order. */
export function shortcutTable(): readonly ShortcutDef[] {
  return tableFor().defs;
}

export function shortcutDef(id: CommandId): ShortcutDef | undefined {
  const row = tableFor().byId.get(id);
  return row?.kind === "command" ? (row as ShortcutDef) : undefined;
}

/** Every row of the command table, the fixed keys and the menu's own keys too. */
export function commandRows(): readonly RowView[] {
  return tableFor().rows;
}

export function rowOf(id: RowId): RowView | undefined {
  return tableFor().byId.get(id);
}

export function fixedKeys(): readonly FixedKey[] {
  return tableFor().fixed;
}

const MODS = ["Mod", "Alt", "Shift"] as const;

/** The canonical form of a binding text, or null when it is not a binding. */
export function normalizeBinding(text: string): Binding | null {
  if (typeof text !== "string" || text.length === 0 || text.length > MAX_BINDING_LENGTH) return null;
  const parts = text.split("+");
  const key = parts.pop()!;
  if (!KEY_NAMES.has(key)) return null;
  const held = new Set<string>();
  for (const p of parts) {
    if (!(MODS as readonly string[]).includes(p) || held.has(p)) return null;
    held.add(p);
  }
  // Shift+= is the same key as = on most layouts.
  if (key === "Equal" || key === "Minus") held.delete("Shift");
  return [...MODS.filter((m) => held.has(m)), key].join("+");
}

const CHAR_CODES: Readonly<Record<string, string>> = {
  ",": "Comma", ".": "Period", "/": "Slash", ";": "Semicolon", "'": "Quote", "[": "BracketLeft",
  "]": "BracketRight", "\\": "Backslash", "`": "Backquote", "=": "Equal", "+": "Equal", "-": "Minus", " ": "Space",
};

const NUMPAD: Readonly<Record<string, string>> = {
  NumpadAdd: "Equal", NumpadSubtract: "Minus", NumpadEnter: "Enter", NumpadDecimal: "Period",
};

const MODIFIER_KEY = /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$|^(CapsLock|Fn|FnLock)$/;

export interface KeyLike {
  code?: string;
  key?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

function codeFromChar(ch: string | undefined): string | null {
  if (!ch) return null;
  if (/^[a-z]$/i.test(ch)) return "Key" + ch.toUpperCase();
  if (/^[0-9]$/.test(ch)) return "Digit" + ch;
  if (ch in CHAR_CODES) return CHAR_CODES[ch];
  return KEY_NAMES.has(ch) ? ch : null;
}

/** The binding a key press makes, or null for a modifier alone or an unknown key. */
export function bindingOfEvent(e: KeyLike): Binding | null {
  let code = e.code || codeFromChar(e.key);
  if (!code) return null;
  const pad = /^Numpad([0-9])$/.exec(code);
  if (pad) code = "Digit" + pad[1];
  else if (code in NUMPAD) code = NUMPAD[code];
  if (MODIFIER_KEY.test(code)) return null;
  const mods: string[] = [];
  if (e.ctrlKey || e.metaKey) mods.push("Mod");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  return normalizeBinding([...mods, code].join("+"));
}

const KEY_CAPTIONS: Readonly<Record<string, [mac: string, other: string]>> = {
  Equal: ["=", "="], Minus: ["-", "-"], BracketLeft: ["[", "["], BracketRight: ["]", "]"],
  Backslash: ["\\", "\\"], Semicolon: [";", ";"], Quote: ["'", "'"], Backquote: ["`", "`"], Slash: ["/", "/"],
  Period: [".", "."], Comma: [",", ","], Enter: ["↩", "Enter"], Backspace: ["⌫", "Backspace"],
  Delete: ["⌦", "Delete"], Tab: ["⇥", "Tab"], Space: ["Space", "Space"], Escape: ["Esc", "Esc"],
  ArrowUp: ["↑", "↑"], ArrowDown: ["↓", "↓"], ArrowLeft: ["←", "←"], ArrowRight: ["→", "→"],
  Home: ["↖", "Home"], End: ["↘", "End"], PageUp: ["⇞", "PgUp"], PageDown: ["⇟", "PgDn"], Insert: ["Ins", "Ins"],
  NumpadMultiply: ["Num *", "Num *"], NumpadDivide: ["Num /", "Num /"],
};

function keyCaption(key: string, platform: Platform): string {
  if (key.startsWith("Key")) return key.slice(3);
  if (key.startsWith("Digit")) return key.slice(5);
  const c = KEY_CAPTIONS[key];
  return c ? c[platform === "mac" ? 0 : 1] : key;
}

/** How a binding is shown in menus: "Ctrl+Alt+Shift+K", or "⌥⇧⌘K" on a Mac. */
export function displayBinding(binding: Binding, platform: Platform = currentPlatform): string {
  const norm = normalizeBinding(binding);
  if (!norm) return "";
  const parts = norm.split("+");
  const key = keyCaption(parts.pop()!, platform);
  if (platform === "mac") {
    const sym = (m: string, s: string) => (parts.includes(m) ? s : "");
    return sym("Alt", "⌥") + sym("Shift", "⇧") + sym("Mod", "⌘") + key;
  }
  const words = parts.map((m) => (m === "Mod" ? "Ctrl" : m));
  return [...words, key].join("+");
}

/** A command's own keys when it has them, else its defaults; the other rows' keys never move. */
export function effectiveBindings(id: RowId, overrides: Overrides): readonly Binding[] {
  const row = rowOf(id);
  if (!row) return [];
  const own = row.kind === "command" && Object.prototype.hasOwnProperty.call(overrides, id) ? overrides[id as CommandId] : undefined;
  return own ?? row.defaults;
}

function contextsOf(d: RowView, binding: Binding): readonly ShortcutContext[] {
  return d.defaultWhen?.[binding] ?? d.when;
}

const overlaps = (a: readonly ShortcutContext[], b: readonly ShortcutContext[]) => a.some((c) => b.includes(c));

/** The command a binding runs in a context, the first in table order. */
export function commandForBinding(binding: Binding, context: ShortcutContext, overrides: Overrides): CommandId | null {
  for (const d of shortcutTable()) {
    if (effectiveBindings(d.id, overrides).includes(binding) && contextsOf(d, binding).includes(context)) return d.id;
  }
  return null;
}

/** The item menu's entry whose own key `binding` is in `context`. */
export function menuKeyFor(binding: Binding | null, context: ShortcutContext): MenuKeyId | null {
  if (binding === null) return null;
  const row = commandRows().find((r) => isMenuKeyId(r.id) && r.defaults.includes(binding) && contextsOf(r, binding).includes(context));
  return row ? (row.id as MenuKeyId) : null;
}

/** The application menu's entry a press is the key of, honouring a focused text field as a command would. */
export function appKeyFor(key: KeyLike, inTextField: boolean): AppKeyId | null {
  const binding = bindingOfEvent(key);
  if (binding === null) return null;
  const row = commandRows().find((r) => isAppKeyId(r.id) && r.defaults.includes(binding));
  if (!row || (inTextField && !firesInField(row, binding))) return null;
  return row.id as AppKeyId;
}

/** What holds `binding` in one of the contexts `where`: a fixed key, a menu entry's own key, or a command other than `except`. */
export function keyHolder(binding: Binding, where: readonly ShortcutContext[], overrides: Overrides, except?: CommandId): Conflict | null {
  if (fixedKeys().some((f) => f.binding === binding && overlaps(f.when, where))) return { kind: "fixed" };
  const entry = commandRows().find((r) => r.kind === "menu" && r.defaults.includes(binding) && overlaps(contextsOf(r, binding), where));
  if (entry) return { kind: "menu", id: entry.id as MenuKeyId | AppKeyId };
  for (const d of shortcutTable()) {
    if (d.id === except) continue;
    if (effectiveBindings(d.id, overrides).includes(binding) && overlaps(contextsOf(d, binding), where)) {
      return { kind: "command", id: d.id };
    }
  }
  return null;
}

/** What else holds `binding` where command `id` would use it. */
export function conflictOf(id: CommandId, binding: Binding, overrides: Overrides): Conflict | null {
  const own = shortcutDef(id);
  return own ? keyHolder(binding, contextsOf(own, binding), overrides, own.id) : null;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function withoutDefaults(o: Overrides): Overrides {
  const out: OverridesDraft = {};
  for (const d of shortcutTable()) {
    const list = Object.prototype.hasOwnProperty.call(o, d.id) ? o[d.id] : undefined;
    if (list && !sameList(list, d.defaults)) out[d.id] = list;
  }
  return out;
}

/** Gives command `id` the one binding (or none); a clash fails unless `swap` trades keys with the other command. */
export function setBinding(overrides: Overrides, id: CommandId, binding: Binding | null, swap = false): SetBindingResult {
  // A caller from outside the typed code may still name no command: nothing changes.
  const d = shortcutDef(id);
  if (!d) return { ok: true, overrides };
  if (binding === null) return { ok: true, overrides: withoutDefaults({ ...overrides, [id]: [] }) };
  const b = normalizeBinding(binding);
  if (!b) return { ok: true, overrides };
  const conflict = conflictOf(id, b, overrides);
  if (conflict && (conflict.kind !== "command" || !swap)) return { ok: false, conflict };
  const previous = effectiveBindings(id, overrides);
  const next: OverridesDraft = { ...overrides, [id]: [b] };
  if (conflict?.kind === "command") {
    const other = conflict.id;
    let theirs = effectiveBindings(other, next).filter((x) => x !== b);
    next[other] = theirs;
    for (const p of previous) {
      if (p === b || theirs.includes(p) || conflictOf(other, p, next) !== null) continue;
      theirs = [...theirs, p];
      next[other] = theirs;
    }
  }
  return { ok: true, overrides: withoutDefaults(next) };
}

/** Back to the command's default keys, taken away from whoever holds them now. */
export function resetBinding(overrides: Overrides, id: CommandId): Overrides {
  const next: OverridesDraft = { ...overrides };
  delete next[id];
  const d = shortcutDef(id);
  if (d) {
    for (const b of d.defaults) {
      for (;;) {
        const c = conflictOf(id, b, next);
        if (c?.kind !== "command") break;
        next[c.id] = effectiveBindings(c.id, next).filter((x) => x !== b);
      }
    }
  }
  return withoutDefaults(next);
}

/** Stored overrides made safe: known commands, valid keys, no clashes (the earlier command wins). */
export function parseOverrides(raw: unknown): Overrides {
  if (!isPlainObject(raw)) return {};
  const stored = new Map<CommandId, Binding[]>();
  for (const d of shortcutTable()) {
    const v = Object.prototype.hasOwnProperty.call(raw, d.id) ? raw[d.id] : undefined;
    if (!Array.isArray(v)) continue;
    const list: Binding[] = [];
    for (const item of v.slice(0, MAX_STORED_BINDINGS)) {
      const b = typeof item === "string" ? normalizeBinding(item) : null;
      if (b && !list.includes(b)) list.push(b);
    }
    stored.set(d.id, list);
  }
  const order = [...shortcutTable().filter((d) => stored.has(d.id)), ...shortcutTable().filter((d) => !stored.has(d.id))];
  // Commands not rebuilt yet hold nothing, so clashes are only with what came before.
  const built: Partial<Record<CommandId, Binding[]>> = {};
  for (const d of shortcutTable()) built[d.id] = [];
  for (const d of order) {
    for (const b of stored.get(d.id) ?? d.defaults) {
      if (conflictOf(d.id, b, built) === null) built[d.id]?.push(b);
    }
  }
  return withoutDefaults(built);
}

let kept: Overrides | null = null;
const listeners = new Set<() => void>();

/** The stored overrides, read on first need and then kept. */
export function currentOverrides(): Overrides {
  kept ??= parseOverrides(readJson(StorageKeys.shortcuts));
  return kept;
}

export function saveOverrides(overrides: Overrides): void {
  kept = overrides;
  writeJson(StorageKeys.shortcuts, overrides);
  for (const fn of [...listeners]) fn();
}

export function subscribeOverrides(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

/** The current overrides; the calling view renders again after each save. */
export function useShortcutOverrides(): Overrides {
  return useSyncExternalStore(subscribeOverrides, currentOverrides, currentOverrides);
}

/** Forgets the kept copy so the next read goes to storage again. */
export function forgetOverrides(): void {
  kept = null;
}

/** Typing goes to a text field; only a row marked for fields takes a key there, and only one with Mod. */
const firesInField = (row: RowView, binding: Binding) => row.inInputs && binding.startsWith("Mod+");

/** The command a key press (or a binding text) means in `context`, honouring a focused text field. */
export function resolveKey(
  key: KeyLike | Binding,
  context: ShortcutContext,
  inTextField = false,
  overrides: Overrides = currentOverrides(),
): CommandId | null {
  const binding = typeof key === "string" ? normalizeBinding(key) : bindingOfEvent(key);
  if (!binding) return null;
  const id = commandForBinding(binding, context, overrides);
  if (!id || !inTextField) return id;
  const def = shortcutDef(id);
  return def && firesInField(def, binding) ? id : null;
}

/** Whether the focus is in a place that takes typing. */
export function isTextField(el: Element | null | undefined): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) {
    return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"].includes(el.type);
  }
  return el instanceof HTMLElement && el.isContentEditable;
}

/** The caption of a row's first key, for menus; empty when it has none. */
export function shortcutCaption(id: RowId, overrides: Overrides = currentOverrides()): string {
  const first = effectiveBindings(id, overrides)[0];
  return first ? displayBinding(first) : "";
}
