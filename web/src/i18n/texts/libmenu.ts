import { defineTexts } from "./define";

export default defineTexts(
  {
    "libmenu.listErr": "Could not read the library list: {err}",
    "libmenu.switchErr": "Could not switch library: {err}",
    "libmenu.createErr": "Could not create library “{name}”: {err}",
    "libmenu.delete": "Delete Library...",
    "libmenu.noResult": "No Result",
    "libmenu.name": "Library name",
    "libmenu.create": "Create Library...",
    "libmenu.switch": "Switch Library...",
    "libmenu.emptyCache": "Empty cache and reload",
    "libmenu.merge": "Merge Library...",
    "libmenu.prefs": "Preferences...",
    "libmenu.emptyCacheHint":
      "Delete all thumbnails and previews, then reload. They are made again when needed. Original photos are not touched.",
    "libmenu.emptying": "Emptying cache…",
    "libmenu.cacheEmptied": "Cache emptied: {size} freed ({n} files). Thumbnails are made again as you browse.",
    "libmenu.cacheErr": "Could not empty the cache: {err}",
  },
  {
    "libmenu.listErr": "Không đọc được danh sách kho ảnh: {err}",
    "libmenu.switchErr": "Không chuyển được kho ảnh: {err}",
    "libmenu.createErr": "Không tạo được kho ảnh “{name}”: {err}",
    "libmenu.delete": "Xoá kho ảnh...",
    "libmenu.noResult": "Không có kết quả",
    "libmenu.name": "Tên kho ảnh",
    "libmenu.create": "Tạo kho ảnh...",
    "libmenu.switch": "Chuyển kho ảnh...",
    "libmenu.emptyCache": "Xoá bộ nhớ đệm và tải lại",
    "libmenu.merge": "Gộp kho ảnh...",
    "libmenu.prefs": "Tuỳ chọn...",
    "libmenu.emptyCacheHint":
      "Xoá mọi ảnh thu nhỏ và ảnh xem trước rồi tải lại. Chúng được tạo lại khi cần. Ảnh gốc không bị đụng tới.",
    "libmenu.emptying": "Đang xoá bộ nhớ đệm…",
    "libmenu.cacheEmptied": "Đã xoá bộ nhớ đệm: giải phóng {size} ({n} tệp). Ảnh thu nhỏ sẽ được tạo lại khi anh xem.",
    "libmenu.cacheErr": "Không xoá được bộ nhớ đệm: {err}",
  },
);
