import { defineTexts } from "./define";

export default defineTexts(
  {
    "shape.landscape": "Horizontal",
    "shape.portrait": "Vertical",
    "shape.square": "Square",
    "shape.panoramaH": "Panoramic Horizontal",
    "shape.panoramaV": "Panoramic Vertical",
  },
  {
    "shape.landscape": "Ngang",
    "shape.portrait": "Dọc",
    "shape.square": "Vuông",
    "shape.panoramaH": "Toàn cảnh ngang",
    "shape.panoramaV": "Toàn cảnh dọc",
  },
);
