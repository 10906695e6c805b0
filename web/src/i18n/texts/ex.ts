import { defineTexts } from "./define";

export default defineTexts(
  {
    "ex.choose": "Choose…",
  },
  {
    "ex.choose": "Chọn…",
  },
);
