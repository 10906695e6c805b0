import { defineTexts } from "./define";

export default defineTexts(
  {
    "swl.title": "Switch Library",
    "swl.notListed": "Not in list",
    "swl.fromDisk": "Open Library File...",
    "swl.open": "Open",
    "swl.openErr": "Could not open the library: {err}",
  },
  {
    "swl.title": "Chuyển kho ảnh",
    "swl.notListed": "Chưa có trong danh sách",
    "swl.fromDisk": "Mở tệp kho ảnh...",
    "swl.open": "Mở",
    "swl.openErr": "Không mở được kho ảnh: {err}",
  },
);
