import { defineTexts } from "./define";

// The application menu's entries; the menu itself is named after the program.
export default defineTexts(
  {
    "appmenu.title": "Marlun Studio",
    "appmenu.ingest": "Import from Card...",
    "appmenu.zoomIn": "Zoom In",
    "appmenu.undo": "Undo",
    "appmenu.redo": "Redo",
    "appmenu.selectAll": "Select All",
    "appmenu.guides": "Guides",
  },
  {
    "appmenu.title": "Marlun Studio",
    "appmenu.ingest": "Chép từ thẻ...",
    "appmenu.zoomIn": "Phóng to",
    "appmenu.undo": "Hoàn tác",
    "appmenu.redo": "Làm lại",
    "appmenu.selectAll": "Chọn tất cả",
    "appmenu.guides": "Hướng dẫn",
  },
);
