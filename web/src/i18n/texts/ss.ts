import { defineTexts } from "./define";

export default defineTexts(
  {
    "ss.captured": "Screenshot added",
    "ss.captureArea": "Capture an area of the screen",
    "ss.captureNow": "Capture",
    "ss.dirHint": "Saved in {dir}",
    "ss.askHint": "Choose a folder for each new screenshot.",
    "ss.errOverlap": "Cannot save screenshots: Pictures/{app} is inside or contains the source “{folder}”.",
    "ss.unsupported": "Screen capture is not available on this system.",
    "ss.err": "Screenshot failed: {err}",
  },
  {
    "ss.captured": "Đã thêm ảnh chụp màn hình",
    "ss.captureArea": "Chụp một vùng màn hình",
    "ss.captureNow": "Chụp",
    "ss.dirHint": "Lưu trong {dir}",
    "ss.askHint": "Chọn thư mục cho mỗi ảnh chụp màn hình mới.",
    "ss.errOverlap": "Không lưu được ảnh chụp: Ảnh › {app} nằm trong hoặc chứa thư mục “{folder}” của Thư viện gốc.",
    "ss.unsupported": "Không chụp được màn hình trên hệ thống này.",
    "ss.err": "Chụp màn hình không thành công: {err}",
  },
);
