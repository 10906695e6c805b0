import { defineTexts } from "./define";

export default defineTexts(
  {
    "lock.title": "Marlun Studio is locked",
    "lock.sub": "Unlock to view Contents",
    "lock.hint": "Hint: ",
    "lock.broken":
      "The lock settings file is damaged, so the app stays locked. To reset: quit the app, delete app-lock.json in the app data folder (~/.local/share/com.marlun.quarn), open the app again, then set a new password in Preferences > Password.",
    "lock.placeholder": "Enter Password",
    "lock.wrong": "Wrong password",
  },
  {
    "lock.title": "Marlun Studio đang khoá",
    "lock.sub": "Mở khoá để xem nội dung",
    "lock.hint": "Gợi ý: ",
    "lock.broken":
      "Tệp cài đặt khoá bị hỏng nên app vẫn khoá. Đặt lại: thoát app, xoá tệp app-lock.json trong thư mục dữ liệu của app (~/.local/share/com.marlun.quarn), mở lại app, rồi đặt mật khẩu mới trong Tuỳ chọn > Mật khẩu.",
    "lock.placeholder": "Nhập mật khẩu",
    "lock.wrong": "Sai mật khẩu",
  },
);
