import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import { createTranslator } from "../../../src/i18n/translator";
import { NoticeStore } from "../../../src/views/main/model/notices";
import { ToastQueue } from "../../../src/views/main/model/toasts";
import {
  LIBRARY_DAMAGED_KEY,
  LIBRARY_DAMAGED_NO_BACKUP_KEY,
  onLibraryDamaged,
} from "../../../src/views/main/model/libraryDamage";

const en = createTranslator(tables, "en").translate;
const vi = createTranslator(tables, "vi").translate;
const newStore = () => new NoticeStore({ now: () => 1_000, originOf: () => undefined });
const damage = (backup: string | null, detail = "database disk image is malformed") => ({
  key: "00000000000000aa",
  name: "Cưới",
  path: "/data/libraries/Cưới.sqlite",
  detail,
  backup,
});

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("a damaged library", () => {
  test("the window's toast, which the notification centre keeps too, leaves one notice per file", () => {
    const s = newStore();
    const timers = { set: () => 0, clear: () => {} };
    const queue = new ToastQueue(timers, s.add);
    const told = new Set<string>();
    s.add("Path copied");
    onLibraryDamaged(damage("/b/x.sqlite"), queue.show, s, en, told);
    onLibraryDamaged(damage("/b/x.sqlite"), queue.show, s, en, told);
    expect(queue.getSnapshot()).toHaveLength(1);
    expect(s.getSnapshot().notices.map((n) => n.key ?? n.text)).toEqual([LIBRARY_DAMAGED_KEY, "Path copied"]);
    // Another finding of the same file replaces it; another file's is a notice of its own.
    onLibraryDamaged(damage(null, "Page 9: btreeInitPage() returns error code 11"), queue.show, s, en, told);
    onLibraryDamaged({ ...damage(null), path: "/data/libraries/Khác.sqlite", name: "Khác" }, queue.show, s, en, told);
    expect(s.getSnapshot().notices.map((n) => [n.key ?? n.text, n.params?.path])).toEqual([
      [LIBRARY_DAMAGED_NO_BACKUP_KEY, "/data/libraries/Khác.sqlite"],
      [LIBRARY_DAMAGED_NO_BACKUP_KEY, "/data/libraries/Cưới.sqlite"],
      ["Path copied", undefined],
    ]);
  });

  test("the notice names the library, what is wrong, and the backup to go back to, in both languages", () => {
    const cases = [
      {
        t: en,
        backup: "/data/libraries/backup-v6-2026-05-01/Cưới.sqlite",
        key: LIBRARY_DAMAGED_KEY,
        text:
          "The library “Cưới” is damaged and cannot be read in full (database disk image is malformed). Its newest " +
          "backup is “/data/libraries/backup-v6-2026-05-01/Cưới.sqlite”: the window offers to open it as a library of its " +
          "own, and “/data/libraries/Cưới.sqlite” is kept untouched.",
      },
      {
        t: en,
        backup: null,
        key: LIBRARY_DAMAGED_NO_BACKUP_KEY,
        text:
          "The library “Cưới” is damaged and cannot be read in full (database disk image is malformed), and no backup " +
          "of “/data/libraries/Cưới.sqlite” was found.",
      },
      {
        t: vi,
        backup: "/b/Cưới.sqlite",
        key: LIBRARY_DAMAGED_KEY,
        text:
          "Kho ảnh “Cưới” bị hỏng, không thể đọc hết (database disk image is malformed). Bản sao lưu mới nhất là " +
          "“/b/Cưới.sqlite”: cửa sổ đề nghị mở bản đó thành một kho ảnh riêng, còn “/data/libraries/Cưới.sqlite” được giữ nguyên.",
      },
      {
        t: vi,
        backup: null,
        key: LIBRARY_DAMAGED_NO_BACKUP_KEY,
        text:
          "Kho ảnh “Cưới” bị hỏng, không thể đọc hết (database disk image is malformed), và không tìm thấy bản sao " +
          "lưu nào của “/data/libraries/Cưới.sqlite”.",
      },
    ];
    for (const c of cases) {
      localStorage.clear();
      const s = newStore();
      const toasts: string[] = [];
      onLibraryDamaged(damage(c.backup), (text) => toasts.push(text), s, c.t, new Set());
      const [n] = s.getSnapshot().notices;
      expect([n.text, n.key, n.error]).toEqual([c.text, c.key, true]);
      expect(toasts).toEqual([c.text]);
    }
  });

  test("the event and the ask on load bring one finding: one notice and one toast; a new finding replaces it", () => {
    const s = newStore();
    const told = new Set<string>();
    const toasts: string[] = [];
    const toast = (text: string) => toasts.push(text);
    s.add("Path copied");
    onLibraryDamaged(damage("/b/x.sqlite"), toast, s, en, told);
    onLibraryDamaged(damage("/b/x.sqlite"), toast, s, en, told);
    onLibraryDamaged(null, toast, s, en, told);
    expect(s.getSnapshot().notices.map((n) => n.key ?? n.text)).toEqual([LIBRARY_DAMAGED_KEY, "Path copied"]);
    expect(toasts).toHaveLength(1);
    onLibraryDamaged(damage(null, "Page 9: btreeInitPage() returns error code 11"), toast, s, en, told);
    expect(s.getSnapshot().notices.map((n) => n.key ?? n.text)).toEqual([LIBRARY_DAMAGED_NO_BACKUP_KEY, "Path copied"]);
    expect(toasts).toHaveLength(2);
  });
});
