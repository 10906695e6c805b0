import { defineTexts } from "./define";

export default defineTexts(
  {
    "qx.tabGuides": "Guides & What's New",
    "qx.guidesHint": "Built into the app, works offline.",
    "qx.whatsNew": "What's New",
  },
  {
    "qx.tabGuides": "Hướng dẫn & tin mới",
    "qx.guidesHint": "Có sẵn trong ứng dụng, không cần mạng.",
    "qx.whatsNew": "Tin mới",
  },
);
