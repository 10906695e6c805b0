import { defineTexts } from "./define";

export default defineTexts(
  {
    "sys.all": "All",
    "sys.uncategorized": "Uncategorized",
    "sys.untagged": "Untagged",
    "sys.recent": "Recently Used",
    "sys.random": "Random",
    "sys.proofing": "Client Proofing",
    "sys.allTags": "All Tags",
    "sys.trash": "Trash",
  },
  {
    "sys.all": "Tất cả",
    "sys.uncategorized": "Chưa phân loại",
    "sys.untagged": "Chưa gắn tag",
    "sys.recent": "Dùng gần đây",
    "sys.random": "Ngẫu nhiên",
    "sys.proofing": "Khách duyệt ảnh",
    "sys.allTags": "Tất cả tag",
    "sys.trash": "Thùng rác",
  },
);
