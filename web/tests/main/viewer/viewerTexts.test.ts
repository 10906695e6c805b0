import { expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";

test.each([
  ["viewer.cropOwnFolder", "Pick another folder: Marlun Studio never writes into the original photo's folder.", "Chọn thư mục khác: Marlun Studio không bao giờ ghi vào thư mục chứa ảnh gốc."],
  ["viewer.cropSaved", "Cropped copy saved: {name}", "Đã lưu bản cắt: {name}"],
  ["viewer.flip", "Flip horizontally (⇧F) — display only", "Lật ngang (⇧F) — chỉ hiển thị"],
  ["viewer.annoKeys", "⏎ save · ⇧⏎ new line", "⏎ lưu · ⇧⏎ xuống dòng"],
  ["viewer.back", "Back (Esc / Enter)", "Quay lại (Esc / Enter)"],
  ["ins.starTip", "{n} star(s) (key {n})", "{n} sao (phím {n})"],
  ["ins.paletteTip", "Dominant colors (click: menu, includes Find Similar Color Items)", "Dải màu chủ đạo (bấm: menu, có Tìm mục cùng màu)"],
  [
    "help.privacy",
    "Original photos are only read, never changed or moved. Photos stay on this computer unless you turn on online features.",
    "Ảnh gốc chỉ được đọc, không bị sửa hay di chuyển. Ảnh ở yên trên máy này trừ khi anh bật tính năng trực tuyến.",
  ],
  ["picker.create", "Create “{name}”", "Tạo “{name}”"],
])("%s keeps its exact texts", (key, en, vi) => {
  expect(tables.en[key]).toBe(en);
  expect(tables.vi[key]).toBe(vi);
});
