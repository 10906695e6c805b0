import { defineTexts } from "./define";

export default defineTexts(
  {
    "common.cancel": "Cancel",
    "common.ok": "OK",
    "common.soon": "Coming soon",
    "common.soonP2": "Coming soon (Phase 2)",
    "pick.folder": "Choose a Folder",
    "pick.quarn": "Choose library.sqlite",
    "pick.libraryFilter": "Library",
    "pick.plugin": "Choose a Plugin File (.mqplugin)",
    "pick.logo": "Choose the Studio's Logo",
  },
  {
    "common.cancel": "Huỷ",
    "common.ok": "OK",
    "common.soon": "Sắp có",
    "common.soonP2": "Sắp có (GĐ 2)",
    "pick.folder": "Chọn thư mục",
    "pick.quarn": "Chọn library.sqlite",
    "pick.libraryFilter": "Kho ảnh",
    "pick.plugin": "Chọn tệp plugin (.mqplugin)",
    "pick.logo": "Chọn logo của studio",
  },
);
