import { defineTexts } from "./define";

export default defineTexts(
  {
    "picker.addTitle": "Add {n} item(s) to Folders",
    "picker.gotoTitle": "Go to Folder",
    "picker.searchCreate": "Search or create a folder",
    "picker.search": "Search folders",
    "picker.none": "No folders",
    "scan.importing": "Importing {done} / {total}",
    "scan.scanning": "Scanning “{name}”: {seen} files",
    "scan.thumbs": "Generating thumbnails {done} / {total}",
    "scan.loading": "Loading {loaded} / {total}",
  },
  {
    "picker.addTitle": "Thêm {n} mục vào Thư viện",
    "picker.gotoTitle": "Đi tới thư viện",
    "picker.searchCreate": "Tìm hoặc tạo thư viện",
    "picker.search": "Tìm thư viện",
    "picker.none": "Không có thư viện",
    "scan.importing": "Đang nhập {done} / {total}",
    "scan.scanning": "Đang quét “{name}”: {seen} tệp",
    "scan.thumbs": "Đang tạo ảnh thu nhỏ {done} / {total}",
    "scan.loading": "Đang tải {loaded} / {total}",
  },
);
