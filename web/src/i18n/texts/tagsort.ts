import { defineTexts } from "./define";

export default defineTexts(
  {
    "tagsort.az": "A > Z",
    "tagsort.za": "Z > A",
    "tagsort.countDesc": "Count (High→Low)",
    "tagsort.countAsc": "Count (Low→High)",
  },
  {
    "tagsort.az": "A > Z",
    "tagsort.za": "Z > A",
    "tagsort.countDesc": "Số lượng (Cao→Thấp)",
    "tagsort.countAsc": "Số lượng (Thấp→Cao)",
  },
);
