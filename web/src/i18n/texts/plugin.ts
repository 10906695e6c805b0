import { defineTexts } from "./define";

export default defineTexts(
  {
    "plugin.close": "Close",
  },
  {
    "plugin.close": "Đóng",
  },
);
