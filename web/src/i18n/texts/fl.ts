import { defineTexts } from "./define";

export default defineTexts(
  {
    "fl.unlock": "Unlock",
    "fl.setToast": "Password set. “{name}” is locked.",
    "fl.removedToast": "Password removed from “{name}”.",
    "fl.lockedToast": "“{name}” is locked.",
  },
  {
    "fl.unlock": "Mở khoá",
    "fl.setToast": "Đã đặt mật khẩu. “{name}” đang khoá.",
    "fl.removedToast": "Đã gỡ mật khẩu khỏi “{name}”.",
    "fl.lockedToast": "“{name}” đã khoá.",
  },
);
