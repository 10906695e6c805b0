import { defineTexts } from "./define";

// What the page adds to a back-end failure whose message carries no reason.
export default defineTexts(
  {
    "errs.reasonInLog": "The reason is in the app's log (its standard error output).",
  },
  {
    "errs.reasonInLog": "Lý do có trong nhật ký của app (luồng lỗi chuẩn).",
  },
);
