// @vitest-environment node
import { describe, expect, test } from "vitest";
import { chunkFiles } from "../tools/moduleList";

const chunk = (fileName: string, imports: string[] = [], more: object = {}) => ({ type: "chunk", fileName, imports, facadeModuleId: null, ...more });

// The main view's chunk, the chunks it imports (shared ones once, through a cycle too), never
// the entry chunk the page has already run, nor a stylesheet.
const bundle = {
  "assets/index-1.js": chunk("assets/index-1.js", [], { isEntry: true, facadeModuleId: "/w/src/main.tsx" }),
  "assets/MainView-2.js": chunk("assets/MainView-2.js", ["assets/index-1.js", "assets/i18n-3.js", "assets/dialogs-4.js"], {
    facadeModuleId: "/w/src/views/main/MainView.tsx",
  }),
  "assets/i18n-3.js": chunk("assets/i18n-3.js", ["assets/index-1.js"]),
  "assets/dialogs-4.js": chunk("assets/dialogs-4.js", ["assets/i18n-3.js", "assets/MainView-2.js"]),
  "assets/Other-5.js": chunk("assets/Other-5.js", ["assets/i18n-3.js"], { facadeModuleId: "/w/src/views/item/ItemWindow.tsx" }),
  "assets/MainView-6.css": { type: "asset", fileName: "assets/MainView-6.css" },
};

describe("the main view's files", () => {
  test("its chunk first, then what it imports, each once; no entry chunk and nothing it does not need", () => {
    expect(chunkFiles(bundle, "src/views/main/MainView.tsx")).toEqual(["assets/MainView-2.js", "assets/i18n-3.js", "assets/dialogs-4.js"]);
  });

  test("a module with no chunk of its own fails the build", () => {
    expect(() => chunkFiles(bundle, "src/views/main/Gone.tsx")).toThrow(/no chunk/);
  });
});
