// Which of the sidebar's fixed keys a press on a focused row is; the rows of
// the command table say what each does and which bindings no command may
// take. The press is read by its typed letter too, so the key follows the
// keyboard's layout.
import type { SidebarKeyId } from "../model/commands";
import { shortcutPlatform } from "../model/shortcuts";

type KeyInfo = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** A plain Delete asks to delete too, except on a Mac. */
export function fixedSidebarKey(e: KeyInfo, mac = shortcutPlatform() === "mac"): SidebarKeyId | null {
  const mod = e.ctrlKey || e.metaKey;
  const code = e.code || "";
  if (e.altKey && !mod && !e.shiftKey && (code === "KeyN" || e.key.toLowerCase() === "n")) return "key.newSubfolder";
  if (mod && e.shiftKey && !e.altKey && (code === "KeyR" || e.key.toLowerCase() === "r")) return "key.autoTag";
  if (mod && !e.altKey && (e.key === "Backspace" || e.key === "Delete")) return "key.delete";
  if (!mac && !mod && !e.altKey && !e.shiftKey && e.key === "Delete") return "key.delete";
  return null;
}
