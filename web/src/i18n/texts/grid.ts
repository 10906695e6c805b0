import { defineTexts } from "./define";

export default defineTexts(
  {
    "grid.name": "Name",
    "grid.installed": "Installed on this computer",
    "grid.notInstalled": "Not installed on this computer",
    "grid.clientNotes": "Client notes",
    "grid.fileKind": "{ext} file",
    "grid.noExt": "File",
    "grid.noPicture": "No picture can be made of this file",
  },
  {
    "grid.name": "Tên",
    "grid.installed": "Đã cài trên máy này",
    "grid.notInstalled": "Chưa cài trên máy này",
    "grid.clientNotes": "Ghi chú của khách",
    "grid.fileKind": "Tệp {ext}",
    "grid.noExt": "Tệp",
    "grid.noPicture": "Không tạo được ảnh xem trước cho tệp này",
  },
);
