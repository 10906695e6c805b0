import { defineTexts } from "./define";

// The notification centre and the notices of items arriving from the browser extension.
export default defineTexts(
  {
    "nc.title": "Notifications",
    "nc.titleUnread": "Notifications ({n} new)",
    "nc.clearAll": "Clear All",
    "nc.empty": "No notifications",
    "nc.remove": "Remove",
    "nc.justNow": "Just now",
    "nc.minAgo": "{n} min ago",
    "nc.hourAgo": "{n} h ago",
    "notify.extAdded": "{n} item(s) added via extension",
    "notify.extDuplicates": "{n} already in the library, not saved again",
    "notify.view": "View",
    "notify.extAddedTitle": "Marlun Studio",
  },
  {
    "nc.title": "Thông báo",
    "nc.titleUnread": "Thông báo ({n} mới)",
    "nc.clearAll": "Xoá tất cả",
    "nc.empty": "Không có thông báo",
    "nc.remove": "Xoá",
    "nc.justNow": "Vừa xong",
    "nc.minAgo": "{n} phút trước",
    "nc.hourAgo": "{n} giờ trước",
    "notify.extAdded": "Đã thêm {n} ảnh từ tiện ích trình duyệt",
    "notify.extDuplicates": "{n} ảnh đã có trong kho ảnh, không lưu lại",
    "notify.view": "Xem",
    "notify.extAddedTitle": "Marlun Studio",
  },
);
