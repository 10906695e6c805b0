import { defineTexts } from "./define";

export default defineTexts(
  {
    "pin.menu": "Pin to Screen",
    "pin.tip": "Pin to screen (Shift+P) — floats above every app",
    "pin.failed": "Could not pin: {err}",
    "pin.onlyLinks": "the files are symbolic links; only a photo's own file is pinned",
    "pin.fit": "Fit / 100% (double-click)",
    "pin.flip": "Flip horizontally (display only)",
    "pin.gray": "Black & white (display only)",
    "pin.opacity": "Opacity {n}%",
    "pin.close": "Close (Esc)",
    "pin.resize": "Drag to resize",
    "pin.error": "Can't open this image",
  },
  {
    "pin.menu": "Ghim lên màn hình",
    "pin.tip": "Ghim lên màn hình (Shift+P) — nổi trên mọi ứng dụng",
    "pin.failed": "Không ghim được: {err}",
    "pin.onlyLinks": "các file là liên kết tượng trưng (symlink); chỉ ghim được chính file ảnh",
    "pin.fit": "Vừa khung / 100% (nhấp đúp)",
    "pin.flip": "Lật ngang (chỉ hiển thị)",
    "pin.gray": "Xem đen trắng (chỉ hiển thị)",
    "pin.opacity": "Độ trong suốt {n}%",
    "pin.close": "Đóng (Esc)",
    "pin.resize": "Kéo để đổi kích thước",
    "pin.error": "Không mở được ảnh",
  },
);
