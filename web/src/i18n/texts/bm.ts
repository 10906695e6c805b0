import { defineTexts } from "./define";

export default defineTexts(
  {
    "bm.folder": "Bookmarks",
  },
  {
    "bm.folder": "Dấu trang",
  },
);
