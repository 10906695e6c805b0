import { defineTexts } from "./define";

// What the page adds to a back-end failure: where its reason is when the
// message carries none, else the reason and what to do about it.
export default defineTexts(
  {
    "errs.reasonInLog": "The reason is in the app's log (its standard error output).",
    "errs.why": "Why: {reason}",
    "errs.cullFixInstall":
      "This copy of Marlun Studio lacks a part that AI Cull needs (its model list or the ONNX Runtime library). Install Marlun Studio again, then open AI Cull.",
    "errs.cullFixFiles": "Check that the disk has free space and that the folder named above can be written, then try again.",
    "errs.cullFixHelper": "Start culling again. If it stops again, remove the models and download them again.",
  },
  {
    "errs.reasonInLog": "Lý do có trong nhật ký của app (luồng lỗi chuẩn).",
    "errs.why": "Lý do: {reason}",
    "errs.cullFixInstall":
      "Bản Marlun Studio này thiếu một phần mà Lọc ảnh AI cần (danh sách mô hình hoặc thư viện ONNX Runtime). Hãy cài lại Marlun Studio rồi mở lại Lọc ảnh AI.",
    "errs.cullFixFiles": "Kiểm tra ổ đĩa còn chỗ trống và thư mục nêu trên ghi được, rồi thử lại.",
    "errs.cullFixHelper": "Chạy lọc lại. Nếu vẫn dừng, hãy gỡ mô hình rồi tải lại.",
  },
);
