// A damaged library file, as the quick check after its opening found it: one
// notice per file in the notification centre (the window shows the damage
// page besides), and a toast the first time a page that shows one is told,
// naming the newest backup.
import type { LibraryDamaged } from "../../../api/generated/commands";
import { translate, type Params } from "../../../i18n";
import { notices, type NoticeStore } from "./notices";

export const LIBRARY_DAMAGED_KEY = "app.libraryDamaged";
export const LIBRARY_DAMAGED_NO_BACKUP_KEY = "app.libraryDamagedNoBackup";

const toldOnThisPage = new Set<string>();

const isDamageOf = (path: string) => (n: { key?: string; params?: Params }) =>
  (n.key === LIBRARY_DAMAGED_KEY || n.key === LIBRARY_DAMAGED_NO_BACKUP_KEY) && n.params?.path === path;

/**
 * The check's answer (null: nothing found, or not yet). The event and the ask
 * on load may both bring one finding: it makes one notice and one toast.
 */
export function onLibraryDamaged(
  p: LibraryDamaged | null,
  toast?: (text: string) => void,
  store: NoticeStore = notices,
  t: (key: string, params?: Params) => string = translate,
  told: Set<string> = toldOnThisPage,
): void {
  if (!p) return;
  const key = p.backup ? LIBRARY_DAMAGED_KEY : LIBRARY_DAMAGED_NO_BACKUP_KEY;
  const params: Params = { name: p.name, path: p.path, detail: p.detail, backup: p.backup ?? "" };
  const text = t(key, params);
  const finding = `${p.key}\n${p.path}\n${p.detail}`;
  if (!told.has(finding)) {
    told.add(finding);
    toast?.(text);
  }
  // The window's toasts are kept in the notification centre as they show: the file's one notice replaces that copy too.
  store.removeWhere((n) => isDamageOf(p.path)(n) || n.text === text.trim());
  store.add(text, undefined, { key, params });
}
