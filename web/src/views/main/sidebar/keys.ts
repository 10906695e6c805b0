// Keys of a focused sidebar row. Rebindable commands come from the main
// window's shortcut model when it hands one in; the fixed keys are the
// sidebar's own.

export type SidebarFixedKey = "newSubfolder" | "autoTag" | "delete";

/** The fixed keys of the folder tree (plain Delete counts, as everywhere outside macOS). */
export function fixedSidebarKey(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): SidebarFixedKey | null {
  const mod = e.ctrlKey || e.metaKey;
  const code = e.code || "";
  if (e.altKey && !mod && !e.shiftKey && (code === "KeyN" || e.key.toLowerCase() === "n")) return "newSubfolder";
  if (mod && e.shiftKey && !e.altKey && (code === "KeyR" || e.key.toLowerCase() === "r")) return "autoTag";
  if (mod && !e.altKey && (e.key === "Backspace" || e.key === "Delete")) return "delete";
  if (!mod && !e.altKey && !e.shiftKey && e.key === "Delete") return "delete";
  return null;
}

// Default bindings of the sidebar's commands, used when no shortcut model is handed in.
const DEFAULTS: Record<string, string> = {
  "Mod+Shift+KeyN": "folder.create",
  "Mod+KeyR": "folder.rename",
  F2: "folder.rename",
  Enter: "folder.rename",
  "Mod+BracketRight": "folder.moveUp",
  "Mod+Shift+BracketRight": "folder.moveTop",
  "Mod+BracketLeft": "folder.moveDown",
  "Mod+Shift+BracketLeft": "folder.moveBottom",
  "Shift+Digit8": "folder.toggleAll",
  NumpadMultiply: "folder.toggleAll",
  Slash: "folder.toggleAll",
};

export function defaultSidebarCommand(e: Pick<KeyboardEvent, "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): string | null {
  if (!e.code) return null;
  const mods = (e.ctrlKey || e.metaKey ? "Mod+" : "") + (e.altKey ? "Alt+" : "") + (e.shiftKey ? "Shift+" : "");
  return DEFAULTS[mods + e.code] ?? null;
}

// Captions of the menus (the non-Mac forms).
export const DEFAULT_CAPTIONS: Record<string, string> = {
  "folder.create": "Ctrl+Shift+N",
  "smart.create": "Ctrl+Alt+Shift+N",
  "folder.rename": "Ctrl+R",
  newSubfolder: "Alt+N",
  autoTag: "Ctrl+Shift+R",
  delete: "Ctrl+Backspace",
};
