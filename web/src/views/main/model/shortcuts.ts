// The re-bindable keyboard commands, their keys, and the user's own keys.
// A binding is "Mod+Alt+Shift+Code" (each modifier at most once, in that
// order); `Mod` is Ctrl, or Command on a Mac.
import { useSyncExternalStore } from "react";
import { isPlainObject, readJson, writeJson } from "../../../settings/storage";
import { StorageKeys } from "../../../settings/storageKeys";

export type ShortcutContext = "grid" | "quick" | "viewer" | "sidebar";
export type Binding = string;
export type Platform = "mac" | "win";
/** Command id to its own list of bindings; an empty list means no key. */
export type Overrides = Readonly<Record<string, readonly Binding[]>>;

export interface ShortcutDef {
  id: string;
  /** Translation key of the command's name. */
  label: string;
  defaults: readonly Binding[];
  when: readonly ShortcutContext[];
  /** Narrower contexts for single default bindings. */
  defaultWhen?: Readonly<Record<Binding, readonly ShortcutContext[]>>;
  /** May fire while a text field has the focus (only with Mod). */
  inInputs?: boolean;
}

export interface FixedKey {
  binding: Binding;
  when: readonly ShortcutContext[];
}

export type Conflict = { kind: "fixed" } | { kind: "command"; id: string };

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

const G3: readonly ShortcutContext[] = ["grid", "quick", "viewer"];
const GQ: readonly ShortcutContext[] = ["grid", "quick"];
const GRID: readonly ShortcutContext[] = ["grid"];
const SIDE: readonly ShortcutContext[] = ["sidebar"];
const VIEW: readonly ShortcutContext[] = ["viewer"];

function def(
  id: string,
  label: string,
  defaults: Binding[],
  when: readonly ShortcutContext[],
  extra: Partial<Pick<ShortcutDef, "defaultWhen" | "inInputs">> = {},
): ShortcutDef {
  return { id, label, defaults, when, ...extra };
}

const IN = { inInputs: true } as const;

function buildTable(platform: Platform): readonly ShortcutDef[] {
  // Plain Delete trashes everywhere but on a Mac, where it is Fn+Backspace.
  const trash = platform === "mac" ? ["Mod+Backspace", "Mod+Delete"] : ["Mod+Backspace", "Mod+Delete", "Delete"];
  return [
    def("search", "sc.search", ["Mod+KeyF"], G3, IN),
    def("zoom.in", "pf.zoomIn", ["Mod+Equal"], G3),
    def("zoom.out", "pf.zoomOut", ["Mod+Minus"], G3),
    def("zoom.actual", "pf.actualSize", ["Mod+Digit0"], G3),
    def("zoom.fit", "viewer.zoomFit", ["Mod+Digit9"], VIEW),
    def("folder.goto", "picker.gotoTitle", ["Mod+KeyJ", "KeyJ"], G3, { ...IN, defaultWhen: { KeyJ: GRID } }),
    def("folder.addTo", "pf.addToFolders", ["Mod+Shift+KeyJ"], G3, IN),
    def("folder.create", "pf.createFolder", ["Mod+Shift+KeyN"], ["grid", "sidebar"]),
    def("smart.create", "pf.createASmartFolder", ["Mod+Alt+Shift+KeyN"], G3, IN),
    def("filter.toggle", "pf.toggleFilter", ["Mod+Shift+KeyF"], G3, IN),
    def("filter.tags", "pf.openTagsFilter", ["Mod+Shift+KeyT"], G3, IN),
    def("library.switch", "pf.switchLibrary", ["Mod+KeyL"], G3, IN),
    def("edit.undo", "sc.undo", ["Mod+KeyZ"], G3),
    def("edit.redo", "sc.redo", ["Mod+Shift+KeyZ"], G3),
    def("folder.rename", "sc.folderRename", ["Mod+KeyR", "F2", "Enter"], SIDE),
    def("folder.moveUp", "sc.folderMoveUp", ["Mod+BracketRight"], SIDE),
    def("folder.moveTop", "sc.folderMoveTop", ["Mod+Shift+BracketRight"], SIDE),
    def("folder.moveDown", "sc.folderMoveDown", ["Mod+BracketLeft"], SIDE),
    def("folder.moveBottom", "sc.folderMoveBottom", ["Mod+Shift+BracketLeft"], SIDE),
    def("folder.toggleAll", "sc.folderToggleAll", ["Shift+Digit8", "NumpadMultiply", "Slash"], SIDE),
    def("panels.sidebar", "sc.panelsSidebar", ["Mod+Alt+Digit1"], G3),
    def("panels.inspector", "sc.panelsInspector", ["Mod+Alt+Digit2"], G3),
    def("panels.all", "sc.panelsAll", ["Mod+Alt+Digit3"], G3),
    def("view.showName", "sc.viewShowName", ["Mod+Alt+Digit4"], GQ),
    def("view.showInfo", "sc.viewShowInfo", ["Mod+Alt+Digit5"], GQ),
    def("view.subfolder", "sc.viewSubfolder", ["Mod+Alt+Digit7"], GQ),
    def("search.all", "sc.searchAll", ["Mod+Alt+KeyF"], G3, IN),
    def("filter.clear", "sc.filterClear", ["Mod+Alt+Shift+KeyF"], G3, IN),
    def("filter.add", "sc.filterAdd", ["Alt+KeyF"], GQ),
    def("filter.color", "sc.filterColor", ["Alt+KeyC"], GQ),
    def("filter.tagsPanel", "sc.filterTagsPanel", ["Alt+KeyT"], GQ),
    def("filter.shape", "sc.filterShape", ["Alt+KeyS"], GQ),
    def("filter.rating", "sc.filterRating", ["Alt+KeyR"], GQ),
    def("filter.types", "sc.filterTypes", ["Alt+KeyE"], GQ),
    def("filter.dateAdded", "sc.filterDateAdded", ["Alt+KeyD"], GQ),
    def("filter.ai", "sc.filterAi", ["Alt+KeyA"], GQ),
    def("nav.all", "sys.all", ["Mod+Digit1"], G3),
    def("nav.uncategorized", "sys.uncategorized", ["Mod+Digit2"], G3),
    def("nav.untagged", "sys.untagged", ["Mod+Digit3"], G3),
    def("nav.recent", "sc.navRecent", ["Mod+Digit4"], G3),
    def("nav.random", "sys.random", ["Mod+Digit5"], G3),
    def("nav.allTags", "sys.allTags", ["Mod+Digit6"], G3),
    def("layout.waterfall", "sc.layoutWaterfall", ["Alt+Digit1"], G3),
    def("layout.justified", "sc.layoutJustified", ["Alt+Digit2"], G3),
    def("layout.grid", "sc.layoutGrid", ["Alt+Digit3"], G3),
    def("layout.list", "sc.layoutList", ["Alt+Digit4"], G3),
    def("panels.toggle", "sc.panelsToggle", ["Tab"], G3),
    def("plugin.toggle", "sc.pluginToggle", ["KeyP"], ["grid", "viewer"]),
    def("preferences", "pf.preferences", ["Mod+Comma"], G3),
    def("select.all", "sc.selectAll", ["Mod+KeyA"], GQ),
    def("tags.add", "sc.tagsAdd", ["KeyT"], GRID),
    def("tags.copy", "sc.tagsCopy", ["Mod+Shift+KeyC"], G3),
    def("tags.paste", "sc.tagsPaste", ["Mod+Shift+KeyV"], G3),
    def("folder.addSelected", "sc.folderAddSelected", ["KeyF"], GRID),
    def("folder.addLast", "sc.folderAddLast", ["Shift+KeyD"], GRID),
    def("item.rename", "sc.itemRename", ["Mod+KeyR"], G3),
    def("item.trash", "sc.itemTrash", trash, G3),
    def("item.removeFromFolder", "sc.itemRemoveFromFolder", ["Mod+Shift+Backspace", "Mod+Shift+Delete"], G3),
    def("item.openDefault", "sc.itemOpenDefault", ["Shift+Enter"], G3),
    def("item.reveal", "sc.itemReveal", ["Mod+Enter"], G3),
    def("item.copyPath", "sc.itemCopyPath", ["Mod+Alt+KeyC"], G3),
    def("item.refreshThumb", "sc.itemRefreshThumb", ["Mod+Alt+KeyR"], G3),
    def("item.pin", "sc.itemPin", ["Shift+KeyP"], G3),
    def("item.openNewWindow", "sc.itemOpenNewWindow", ["Mod+KeyO"], G3),
    def("item.copyFile", "sc.itemCopyFile", ["Mod+KeyC"], G3),
    def("actions.toggle", "sc.actions", ["KeyG"], GRID),
    def("view.grayscale", "m.grayscale", ["Mod+Alt+KeyG"], G3),
    def("view.presentation", "m.presentation", ["F5"], G3),
    def("window.onTop", "ins.onTopOn", ["Shift+KeyT"], G3),
    def("compare", "sc.compare", ["KeyC"], GRID),
    def("cull", "sc.cull", ["KeyK"], GRID),
    def("viewer.flip", "sc.viewerFlip", ["Shift+KeyF"], VIEW),
    def("viewer.rotate", "sc.viewerRotate", ["Shift+KeyR"], VIEW),
    def("export.computer", "sc.exportComputer", ["Mod+KeyE"], G3),
    def("export.format", "sc.exportFormat", ["Shift+KeyE"], G3),
  ];
}

function buildFixed(platform: Platform): readonly FixedKey[] {
  const out: FixedKey[] = [];
  const add = (bindings: string[], when: readonly ShortcutContext[]) => {
    for (const binding of bindings) out.push({ binding, when });
  };
  const arrows = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"];
  add(["Escape", "Enter", "Space"], G3);
  add([...digits.map((d) => "Digit" + d), ...digits.map((d) => "Shift+Digit" + d)], G3);
  add([...arrows, ...arrows.map((a) => "Shift+" + a)], G3);
  add(["Shift+Space", "Backspace", "Equal", "Minus", "PageUp", "PageDown"], GRID);
  add(["KeyA", "KeyD"], G3);
  add(["Mod+Shift+KeyR", "Mod+Backspace", "Mod+Delete", "Alt+KeyN", ...(platform === "mac" ? [] : ["Delete"])], SIDE);
  return out;
}

const tables = new Map<Platform, { defs: readonly ShortcutDef[]; byId: Map<string, ShortcutDef>; fixed: readonly FixedKey[] }>();

function tableFor(platform: Platform = currentPlatform) {
  let t = tables.get(platform);
  if (!t) {
    const defs = buildTable(platform);
    t = { defs, byId: new Map(defs.map((d) => [d.id, d])), fixed: buildFixed(platform) };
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

/** The commands in table order. */
export function shortcutTable(): readonly ShortcutDef[] {
  return tableFor().defs;
}

export function shortcutDef(id: string): ShortcutDef | undefined {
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

export function effectiveBindings(id: string, overrides: Overrides): readonly Binding[] {
  const own = Object.prototype.hasOwnProperty.call(overrides, id) ? overrides[id] : undefined;
  return own ?? shortcutDef(id)?.defaults ?? [];
}

function contextsOf(d: ShortcutDef, binding: Binding): readonly ShortcutContext[] {
  return d.defaultWhen?.[binding] ?? d.when;
}

const overlaps = (a: readonly ShortcutContext[], b: readonly ShortcutContext[]) => a.some((c) => b.includes(c));

/** The command a binding runs in a context, the first in table order. */
export function commandForBinding(binding: Binding, context: ShortcutContext, overrides: Overrides): string | null {
  for (const d of shortcutTable()) {
    if (effectiveBindings(d.id, overrides).includes(binding) && contextsOf(d, binding).includes(context)) return d.id;
  }
  return null;
}

/** What else holds `binding` where command `id` would use it. */
export function conflictOf(id: string, binding: Binding, overrides: Overrides): Conflict | null {
  const own = shortcutDef(id);
  if (!own) return null;
  const where = contextsOf(own, binding);
  if (fixedKeys().some((f) => f.binding === binding && overlaps(f.when, where))) return { kind: "fixed" };
  for (const d of shortcutTable()) {
    if (d.id === id) continue;
    if (effectiveBindings(d.id, overrides).includes(binding) && overlaps(contextsOf(d, binding), where)) {
      return { kind: "command", id: d.id };
    }
  }
  return null;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function withoutDefaults(o: Record<string, readonly Binding[]>): Overrides {
  const out: Record<string, readonly Binding[]> = {};
  for (const d of shortcutTable()) {
    const list = Object.prototype.hasOwnProperty.call(o, d.id) ? o[d.id] : undefined;
    if (list && !sameList(list, d.defaults)) out[d.id] = list;
  }
  return out;
}

/** Gives command `id` the one binding (or none); a clash fails unless `swap` trades keys with the other command. */
export function setBinding(overrides: Overrides, id: string, binding: Binding | null, swap = false): SetBindingResult {
  const d = shortcutDef(id);
  if (!d) return { ok: true, overrides };
  if (binding === null) return { ok: true, overrides: withoutDefaults({ ...overrides, [id]: [] }) };
  const b = normalizeBinding(binding);
  if (!b) return { ok: true, overrides };
  const conflict = conflictOf(id, b, overrides);
  if (conflict?.kind === "fixed") return { ok: false, conflict };
  if (conflict && !swap) return { ok: false, conflict };
  const previous = effectiveBindings(id, overrides);
  const next: Record<string, readonly Binding[]> = { ...overrides, [id]: [b] };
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
export function resetBinding(overrides: Overrides, id: string): Overrides {
  const next: Record<string, readonly Binding[]> = { ...overrides };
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
  const stored = new Map<string, Binding[]>();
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
  const built: Record<string, Binding[]> = {};
  for (const d of shortcutTable()) built[d.id] = [];
  for (const d of order) {
    for (const b of stored.get(d.id) ?? d.defaults) {
      if (conflictOf(d.id, b, built) === null) built[d.id].push(b);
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

/** The command a key press (or a binding text) means in `context`, honouring a focused text field. */
export function resolveKey(
  key: KeyLike | Binding,
  context: ShortcutContext,
  inTextField = false,
  overrides: Overrides = currentOverrides(),
): string | null {
  const binding = typeof key === "string" ? normalizeBinding(key) : bindingOfEvent(key);
  if (!binding) return null;
  const id = commandForBinding(binding, context, overrides);
  if (!id || !inTextField) return id;
  return shortcutDef(id)?.inInputs && binding.startsWith("Mod+") ? id : null;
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

/** The caption of a command's first key, for menus; empty when it has none. */
export function shortcutCaption(id: string, overrides: Overrides = currentOverrides()): string {
  const first = effectiveBindings(id, overrides)[0];
  return first ? displayBinding(first) : "";
}
