import { defineTexts } from "./define";

export default defineTexts(
  {
    "hide.title": "Always hide",
    "hide.jpeg": "JPEG files",
    "hide.png": "PNG files",
    "hide.tiff": "TIFF files",
    "hide.raw": "RAW files",
    "hide.heic": "HEIC files",
    "hide.video": "Video files",
  },
  {
    "hide.title": "Luôn ẩn",
    "hide.jpeg": "Tệp JPEG",
    "hide.png": "Tệp PNG",
    "hide.tiff": "Tệp TIFF",
    "hide.raw": "Tệp RAW",
    "hide.heic": "Tệp HEIC",
    "hide.video": "Tệp video",
  },
);
