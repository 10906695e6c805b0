import { describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import app from "../../../src/i18n/texts/app";
import { createTranslator } from "../../../src/i18n/translator";
import { viewSources } from "../../viewSources";

test.each([
  ["app.saveFail", "Could not save {what}{forN}: {err}", "Không lưu được {what}{forN}: {err}"],
  ["app.forN", " for {n} photos", " cho {n} ảnh"],
  ["app.addedTo", "Added {n} photos to “{name}”", "Đã thêm {n} ảnh vào “{name}”"],
  ["app.trashed", "Moved {n} photos to Trash (original files are not deleted)", "Đã chuyển {n} ảnh vào Thùng rác (file gốc không bị xoá)"],
  ["app.folderLockedFirst", "This folder is locked. Unlock it with its password first.", "Thư viện đang khoá. Mở khoá bằng mật khẩu trước đã."],
  ["app.scanErr", "Scan error: {msg}", "Lỗi quét: {msg}"],
  ["app.searchResults", "Search results ({n})", "Kết quả tìm ({n})"],
  ["app.noPhotosYetClickAt", "No photos yet. Click + at the top of the sidebar to add a source folder.", "Chưa có ảnh. Bấm + ở đầu thanh bên để thêm thư mục vào Thư viện gốc."],
  ["app.syncResult", "Sync XMP: read {read}, written {written}, conflicts {conflicts}, errors {errors}", "Đồng bộ XMP: đọc {read}, ghi {written}, xung đột {conflicts}, lỗi {errors}"],
  ["app.aPluginTriedToOpen", "A plugin tried to open a photo that is not in the current list", "Tiện ích muốn mở một ảnh không có trong danh sách đang xem"],
  ["undo.undone", "Undone: {what}", "Đã hoàn tác: {what}"],
  ["undo.failed", "Could not undo: {msg}", "Không hoàn tác được: {msg}"],
  ["nc.titleUnread", "Notifications ({n} new)", "Thông báo ({n} mới)"],
  ["nc.minAgo", "{n} min ago", "{n} phút trước"],
  ["notify.extAdded", "{n} item(s) added via extension", "Đã thêm {n} ảnh từ tiện ích trình duyệt"],
  ["notify.extDuplicates", "{n} already in the library, not saved again", "{n} ảnh đã có trong kho ảnh, không lưu lại"],
  ["notify.extAddedTitle", "Marlun Studio", "Marlun Studio"],
])("%s keeps its exact texts", (key, en, vi) => {
  expect([tables.en[key], tables.vi[key]]).toEqual([en, vi]);
});

describe("the app namespace is the main window's texts, all of them and no more", () => {
  // A key is named as a quoted literal, in a call of `t` or handed to a helper
  // (`saveFail(t, "app.starRating")`); a name built at run time would hide
  // from the scan, so there is none.
  const KEY = /["'`](app\.[A-Za-z0-9_]+)["'`]/g;
  const BUILT = /["'`]app\.["'`]?\s*\+|`app\.[A-Za-z0-9_]*\$\{/;
  // In the tables, shown by no view.
  const UNSHOWN = [
    "app.notAvailableYetPackagingLater",
    "app.copyFileComingSoon",
    "app.permanentDeleteNeedsItsOwn",
    // No operation of the window fails with these words.
    "app.couldNotReadThePhoto",
    // The window calls a virtual folder a folder ("app.folder") in every text.
    "app.collection",
    // The item menu has no Share here: this desktop has no share panel to hand the files to.
    "app.couldNotShare",
  ];

  function named(): Map<string, string> {
    const used = new Map<string, string>();
    for (const [f, text] of viewSources()) {
      expect(BUILT.test(text), `${f} builds an app key at run time`).toBe(false);
      for (const m of text.matchAll(KEY)) if (!used.has(m[1])) used.set(m[1], f);
    }
    return used;
  }

  test("the scan finds the keys of known views, handed to a helper too", () => {
    // Guards the scan itself: a pattern that matched nothing would pass below.
    const used = named();
    expect(used.get("app.pathCopied")).toMatch(/useItemOperations\.ts$/);
    expect(used.get("app.starRating")).toMatch(/useEdits\.ts$/);
    expect(used.get("app.bulkRenameComingSoon")).toMatch(/itemMenu\.ts$/);
  });

  test("every key a view names is in both languages, with a text", () => {
    const missing = [...named()].filter(([k]) => !app.en[k] || !app.vi[k]).map(([k, f]) => `${k} (${f})`);
    expect(missing).toEqual([]);
  });

  test("every key of the namespace is named by a view, but those kept unshown", () => {
    const used = named();
    expect(Object.keys(app.vi).sort()).toEqual(Object.keys(app.en).sort());
    expect(Object.keys(app.en).filter((k) => !used.has(k)).sort()).toEqual([...UNSHOWN].sort());
  });
});

test("one photo reads in the singular in English", () => {
  const t = createTranslator(tables, "en").translate;
  expect(t("app.addedTo", { n: 1, name: "Best" })).toBe("Added 1 photo to “Best”");
  expect(t("app.saveFail", { what: "star rating", forN: t("app.forN", { n: "1,200" }), err: "x" })).toBe(
    "Could not save star rating for 1,200 photos: x",
  );
});
