import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import { createTranslator } from "../../../src/i18n/translator";
import { NoticeStore } from "../../../src/views/main/model/notices";
import { CONFLICT_NOTICES, XMP_WAITING_KEY, onXmpConflicts, onXmpWriteWaiting, syncResultText } from "../../../src/views/main/model/xmpNotices";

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

describe("values changed both here and in another program", () => {
  const conflict = (name: string, field: string, kept: string, other: string) => ({ itemId: 1, name, field, kept, other });

  test("each names the photo, the value and what was kept, in the window's language", () => {
    const s = newStore();
    onXmpConflicts({ conflicts: [conflict("P0.NEF", "rating", "5", "1"), conflict("P1.NEF", "label", "Red", "")], total: 2 }, s, en);
    expect(texts(s)).toEqual([
      "“P0.NEF”: its star rating was changed here and in another program. The library's 5 is kept; the other program's 1 was not taken.",
      "“P1.NEF”: its color label was changed here and in another program. The library's Red is kept; the other program's none was not taken.",
    ]);
    expect(s.getSnapshot().notices.every((n) => !n.error)).toBe(true);
    localStorage.clear();
    const v = newStore();
    onXmpConflicts({ conflicts: [conflict("Ảnh.NEF", "keywords", "trip", "đi chơi")], total: 1 }, v, vi);
    expect(texts(v)).toEqual([
      "“Ảnh.NEF”: từ khoá đã được sửa cả ở đây lẫn trong một chương trình khác. Giữ trip của kho ảnh; không lấy đi chơi của chương trình kia.",
    ]);
  });

  test("many at once: the first few have a notice each, the rest one between them", () => {
    const s = newStore();
    const many = Array.from({ length: 8 }, (_, i) => conflict(`P${i}.NEF`, "rating", "5", "1"));
    onXmpConflicts({ conflicts: many, total: 120 }, s, en);
    const shown = texts(s);
    expect(shown).toHaveLength(CONFLICT_NOTICES + 1);
    expect(shown[0]).toContain("“P0.NEF”");
    expect(shown[CONFLICT_NOTICES - 1]).toContain(`“P${CONFLICT_NOTICES - 1}.NEF”`);
    expect(shown[CONFLICT_NOTICES]).toBe(
      `More values changed both here and in another program, kept as the library has them: ${120 - CONFLICT_NOTICES}.`,
    );
  });

  test("the sync's result names them beside its counts", () => {
    const stats = (conflicted: ReturnType<typeof conflict>[]) => ({
      read: 1,
      written: 0,
      conflicts: conflicted.length,
      errors: 0,
      elapsedMs: 3,
      conflicted,
    });
    expect(syncResultText(stats([]), en)).toBe("Sync XMP: read 1, written 0, conflicts 0, errors 0");
    expect(syncResultText(stats([conflict("P0.NEF", "rating", "5", "1"), conflict("P1.NEF", "label", "Red", "Blue")]), en)).toBe(
      "Sync XMP: read 1, written 0, conflicts 2, errors 0. Kept as in the library: P0.NEF (rating), P1.NEF (label)",
    );
    const five = Array.from({ length: 5 }, (_, i) => conflict(`P${i}.NEF`, "keywords", "a", "b"));
    expect(syncResultText(stats(five), vi)).toBe(
      "Đồng bộ XMP: đọc 1, ghi 0, xung đột 5, lỗi 0. Giữ như trong kho ảnh: P0.NEF (từ khoá), P1.NEF (từ khoá), P2.NEF (từ khoá) và 2 mục nữa",
    );
  });
});
