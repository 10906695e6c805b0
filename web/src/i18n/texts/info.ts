import { defineTexts } from "./define";

export default defineTexts(
  {
    "info.dimensions": "Dimensions",
    "info.size": "File Size",
    "info.tags": "Tags",
    "info.rating": "Rating",
    "info.dateModified": "Date Modified",
    "info.dateCreated": "Date Created",
  },
  {
    "info.dimensions": "Kích thước",
    "info.size": "Dung lượng",
    "info.tags": "Thẻ",
    "info.rating": "Đánh giá",
    "info.dateModified": "Ngày sửa",
    "info.dateCreated": "Ngày tạo",
  },
);
