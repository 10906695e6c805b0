import { defineTexts } from "./define";

export default defineTexts(
  {
    "scope.title": "Search Scope:",
    "scope.soon": "Coming soon (Phase 2)",
    "scope.name": "Name",
    "scope.folderName": "Folder Name",
    "scope.folderDesc": "Folder Description",
    "scope.ext": "Extension",
    "scope.tags": "Tags",
    "scope.url": "URL",
    "scope.comment": "Comment",
    "scope.note": "Note",
  },
  {
    "scope.title": "Phạm vi tìm:",
    "scope.soon": "Sắp có (GĐ 2)",
    "scope.name": "Tên",
    "scope.folderName": "Tên thư mục",
    "scope.folderDesc": "Mô tả thư mục",
    "scope.ext": "Đuôi tệp",
    "scope.tags": "Thẻ",
    "scope.url": "URL",
    "scope.comment": "Bình luận",
    "scope.note": "Ghi chú",
  },
);
