import { defineTexts } from "./define";

export default defineTexts({ "ctx.search": "Search..." }, { "ctx.search": "Tìm..." });
