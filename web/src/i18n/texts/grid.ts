import { defineTexts } from "./define";

export default defineTexts(
  {
    "grid.name": "Name",
    "grid.installed": "Installed on this computer",
    "grid.notInstalled": "Not installed on this computer",
    "grid.clientNotes": "Client notes",
  },
  {
    "grid.name": "Tên",
    "grid.installed": "Đã cài trên máy này",
    "grid.notInstalled": "Chưa cài trên máy này",
    "grid.clientNotes": "Ghi chú của khách",
  },
);
