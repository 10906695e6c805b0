// Sidecars that could not be written wait in the notification centre, one
// notice per folder, until the back end says that they have been written.
import type { XmpWriteWaiting } from "../../../api/generated/commands";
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
