import { defineTexts } from "./define";

// What a plugin may ask for, as the install and review dialogs list it.
export default defineTexts(
  {
    "perm.items.read": "View photos and photo info in the library",
    "perm.folders.read": "View the folder tree",
    "perm.tags.read": "View tags",
    "perm.items.writeMeta": "Edit rating, label, tags, notes (never touches photo files)",
    "perm.folders.organize": "Organize photos into virtual folders",
    "perm.files.path": "Know where files are on this computer",
    "perm.files.read": "Read original file content (read-only)",
    "perm.network": "Send/receive data over the network",
    "perm.openExternal": "Open web pages",
    "perm.notifications": "Show notifications",
  },
  {
    "perm.items.read": "Xem ảnh và thông tin ảnh trong kho ảnh",
    "perm.folders.read": "Xem cây thư mục",
    "perm.tags.read": "Xem thẻ",
    "perm.items.writeMeta": "Sửa sao, nhãn màu, thẻ, ghi chú (không bao giờ đụng tới tệp ảnh)",
    "perm.folders.organize": "Xếp ảnh vào thư mục ảo",
    "perm.files.path": "Biết vị trí tệp trên máy này",
    "perm.files.read": "Đọc nội dung tệp gốc (chỉ đọc)",
    "perm.network": "Gửi/nhận dữ liệu qua mạng",
    "perm.openExternal": "Mở trang web",
    "perm.notifications": "Hiện thông báo",
  },
);
