import { expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";
import app from "../../../src/i18n/texts/app";
import { createTranslator } from "../../../src/i18n/translator";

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

test("the app namespace holds its 103 keys", () => {
  expect(Object.keys(app.en)).toHaveLength(103);
});

test("one photo reads in the singular in English", () => {
  const t = createTranslator(tables, "en").translate;
  expect(t("app.addedTo", { n: 1, name: "Best" })).toBe("Added 1 photo to “Best”");
  expect(t("app.saveFail", { what: "star rating", forN: t("app.forN", { n: "1,200" }), err: "x" })).toBe(
    "Could not save star rating for 1,200 photos: x",
  );
});
