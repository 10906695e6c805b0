// Keys of a focused sidebar row that no command may take; the rebindable
// ones come from the shortcut model in the context `sidebar`.
import { displayBinding, shortcutCaption, shortcutPlatform } from "../model/shortcuts";

export type SidebarFixedKey = "newSubfolder" | "autoTag" | "delete";

type KeyInfo = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** A plain Delete asks to delete too, except on a Mac. */
export function fixedSidebarKey(e: KeyInfo, mac = shortcutPlatform() === "mac"): SidebarFixedKey | null {
  const mod = e.ctrlKey || e.metaKey;
  const code = e.code || "";
  if (e.altKey && !mod && !e.shiftKey && (code === "KeyN" || e.key.toLowerCase() === "n")) return "newSubfolder";
  if (mod && e.shiftKey && !e.altKey && (code === "KeyR" || e.key.toLowerCase() === "r")) return "autoTag";
  if (mod && !e.altKey && (e.key === "Backspace" || e.key === "Delete")) return "delete";
  if (!mac && !mod && !e.altKey && !e.shiftKey && e.key === "Delete") return "delete";
  return null;
}

const FIXED_BINDINGS: Record<SidebarFixedKey, string> = {
  newSubfolder: "Alt+KeyN",
  autoTag: "Mod+Shift+KeyR",
  delete: "Mod+Backspace",
};

/** Menu caption of a command of the shortcut table or of a fixed key. */
export function sidebarCaption(id: string): string {
  const fixed = FIXED_BINDINGS[id as SidebarFixedKey] as string | undefined;
  return fixed ? displayBinding(fixed) : shortcutCaption(id);
}
