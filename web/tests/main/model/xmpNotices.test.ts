import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import { createTranslator } from "../../../src/i18n/translator";
import { NoticeStore } from "../../../src/views/main/model/notices";
import { XMP_WAITING_KEY, onXmpWriteWaiting } from "../../../src/views/main/model/xmpNotices";

const en = createTranslator(tables, "en").translate;
const vi = createTranslator(tables, "vi").translate;
const newStore = () => new NoticeStore({ now: () => 1_000, originOf: () => undefined });
const texts = (s: NoticeStore) => s.getSnapshot().notices.map((n) => n.text);
const waiting = (folder: string, reason: string) => ({ folderId: 1, folder, reason, waiting: true });
const written = (folder: string) => ({ folderId: 1, folder, reason: "", waiting: false });

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("sidecars that wait for a later try", () => {
  test("the notice names the folder and the reason, says it is tried again, and reads as a failure", () => {
    const s = newStore();
    onXmpWriteWaiting(waiting("/photos/2024", "Read-only file system (os error 30)"), s, en);
    const [n] = s.getSnapshot().notices;
    expect(n.text).toBe(
      "Could not write the XMP sidecars in “/photos/2024”: Read-only file system (os error 30). They will be tried again.",
    );
    expect([n.error, n.key, s.getSnapshot().unread]).toEqual([true, XMP_WAITING_KEY, 1]);
    localStorage.clear();
    const v = newStore();
    onXmpWriteWaiting(waiting("/ảnh", "No space left on device (os error 28)"), v, vi);
    expect(texts(v)).toEqual(["Không thể ghi file XMP đi kèm trong “/ảnh”: No space left on device (os error 28). Sẽ tự thử lại sau."]);
    expect(v.getSnapshot().notices[0].error).toBe(true);
  });

  test("one notice per folder: a new reason replaces it, and written sidecars take only their folder's away", () => {
    const s = newStore();
    s.add("Path copied");
    onXmpWriteWaiting(waiting("/a", "Permission denied (os error 13)"), s, en);
    onXmpWriteWaiting(waiting("/b", "Permission denied (os error 13)"), s, en);
    onXmpWriteWaiting(waiting("/a", "No space left on device (os error 28)"), s, en);
    expect(texts(s)).toEqual([
      "Could not write the XMP sidecars in “/a”: No space left on device (os error 28). They will be tried again.",
      "Could not write the XMP sidecars in “/b”: Permission denied (os error 13). They will be tried again.",
      "Path copied",
    ]);
    onXmpWriteWaiting(written("/a"), s, en);
    expect(texts(s)).toEqual([
      "Could not write the XMP sidecars in “/b”: Permission denied (os error 13). They will be tried again.",
      "Path copied",
    ]);
    onXmpWriteWaiting(written("/nowhere"), s, en);
    expect(texts(s)).toHaveLength(2);
  });

  test("a notice kept over a restart is taken away when its folder's sidecars are written", () => {
    onXmpWriteWaiting(waiting("/a", "Permission denied (os error 13)"), newStore(), en);
    const again = newStore();
    expect(texts(again)).toHaveLength(1);
    onXmpWriteWaiting(written("/a"), again, en);
    expect(texts(again)).toEqual([]);
    expect(texts(newStore())).toEqual([]);
  });
});
