import { afterEach, describe, expect, test } from "vitest";
import { pickFolder, pickPluginFile, pickQuarnLibrary, proofPickLogo } from "../src/api/dialogs";
import { setLanguage } from "../src/i18n";

type Options = { title?: string };
let asked: Options[] = [];

function withDialog() {
  asked = [];
  (window as unknown as { __MARLUN__: unknown }).__MARLUN__ = {
    invoke: () => Promise.resolve(null),
    dialog: {
      open: (o: Options) => {
        asked.push(o);
        return Promise.resolve(null);
      },
    },
  };
}

afterEach(() => {
  delete (window as unknown as { __MARLUN__?: unknown }).__MARLUN__;
  setLanguage("en");
});

// Every file chooser says what it is for, in the window's language.
describe("file choosers", () => {
  test.each([
    ["en", ["Choose a Folder", "Choose library.sqlite", "Choose a Plugin File (.mqplugin)", "Choose the Studio's Logo"]],
    ["vi", ["Chọn thư mục", "Chọn library.sqlite", "Chọn tệp plugin (.mqplugin)", "Chọn logo của studio"]],
  ] as const)("have a title in %s", async (lang, titles) => {
    setLanguage(lang);
    withDialog();
    expect(await pickFolder()).toBeNull();
    expect(await pickQuarnLibrary()).toBeNull();
    expect(await pickPluginFile()).toBeNull();
    expect(await proofPickLogo()).toBeNull();
    expect(asked.map((o) => o.title)).toEqual(titles);
  });
});
