import { defineTexts } from "./define";

export default defineTexts(
  {
    "sort.dateAdded": "Date Added",
    "sort.dateModified": "Date Modified",
    "sort.dateCreated": "Date Created",
    "sort.title": "Title",
    "sort.extension": "Extension",
    "sort.size": "File Size",
    "sort.dimensions": "Dimensions",
    "sort.rating": "Rating",
    "sort.duration": "Duration",
    "sort.random": "Random",
    "sort.tags": "Tags",
  },
  {
    "sort.dateAdded": "Ngày thêm",
    "sort.dateModified": "Ngày sửa",
    "sort.dateCreated": "Ngày tạo",
    "sort.title": "Tiêu đề",
    "sort.extension": "Đuôi tệp",
    "sort.size": "Dung lượng",
    "sort.dimensions": "Kích thước",
    "sort.rating": "Đánh giá",
    "sort.duration": "Thời lượng",
    "sort.random": "Ngẫu nhiên",
    "sort.tags": "Thẻ",
  },
);
