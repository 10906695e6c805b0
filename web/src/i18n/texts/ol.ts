import { defineTexts } from "./define";

export default defineTexts(
  {
    "ol.none": "No other library",
    "ol.title": "Add to “{lib}”",
    "ol.askFolder": "Add the folder “{name}”, its subfolders and their items to the library “{lib}”?",
    "ol.askTags": "Add the tag group “{name}” and its tags to the library “{lib}”?",
    "ol.askItems": "Add {name} selected item(s) to the library “{lib}”?",
    "ol.noteFolder":
      "The items keep their tags, ratings, labels and notes and point to the same files; no file on disk is copied.",
    "ol.noteTags": "Only the group, its colour and its tag names are copied. No photo is added.",
    "ol.noteItems":
      "The items keep their tags, ratings, labels and notes and point to the same files; no file on disk is copied.",
    "ol.add": "Add",
    "ol.adding": "Adding…",
    "ol.doneFolder": "Added “{name}” to “{lib}”: {n} items, {f} folders.",
    "ol.doneTags": "Added “{name}” to “{lib}”: {n} new tags.",
    "ol.doneItems": "Added {n} item(s) to “{lib}”.",
    "ol.skipped": "{n} entries skipped.",
    "ol.failed": "Could not add to “{lib}”: {err}",
    "ol.openLib": "Open “{lib}”",
  },
  {
    "ol.none": "Không có kho ảnh khác",
    "ol.title": "Thêm vào “{lib}”",
    "ol.askFolder": "Thêm thư viện “{name}”, các thư viện con và ảnh trong đó vào kho ảnh “{lib}”?",
    "ol.askTags": "Thêm nhóm tag “{name}” và các tag của nhóm vào kho ảnh “{lib}”?",
    "ol.askItems": "Thêm {name} mục đã chọn vào kho ảnh “{lib}”?",
    "ol.noteFolder": "Ảnh giữ tag, sao, nhãn màu, ghi chú và trỏ tới cùng file; không file nào trên đĩa bị chép.",
    "ol.noteTags": "Chỉ chép nhóm, màu nhóm và tên các tag. Không thêm ảnh nào.",
    "ol.noteItems": "Ảnh giữ tag, sao, nhãn màu, ghi chú và trỏ tới cùng file; không file nào trên đĩa bị chép.",
    "ol.add": "Thêm",
    "ol.adding": "Đang thêm…",
    "ol.doneFolder": "Đã thêm “{name}” vào “{lib}”: {n} ảnh, {f} thư viện.",
    "ol.doneTags": "Đã thêm “{name}” vào “{lib}”: {n} tag mới.",
    "ol.doneItems": "Đã thêm {n} mục vào “{lib}”.",
    "ol.skipped": "Bỏ qua {n} mục.",
    "ol.failed": "Không thêm được vào “{lib}”: {err}",
    "ol.openLib": "Mở “{lib}”",
  },
);
