import { afterEach, describe, expect, test, vi } from "vitest";
import { tables, textGroups } from "../src/i18n/texts";
import { createTranslator, placeholdersOf, repairSingular } from "../src/i18n/translator";

describe("translation tables", () => {
  test("both languages have the same keys, per namespace file and merged", () => {
    for (const g of textGroups) expect(Object.keys(g.vi).sort()).toEqual(Object.keys(g.en).sort());
    expect(Object.keys(tables.vi).sort()).toEqual(Object.keys(tables.en).sort());
  });

  test("no key is defined by two namespace files", () => {
    const seen = new Map<string, number>();
    textGroups.forEach((g, i) => {
      for (const k of Object.keys(g.en)) {
        expect(seen.has(k), `${k} defined twice`).toBe(false);
        seen.set(k, i);
      }
    });
  });

  test("both languages use the same placeholders for every key", () => {
    for (const key of Object.keys(tables.en)) {
      expect(placeholdersOf(tables.vi[key]), key).toEqual(placeholdersOf(tables.en[key]));
    }
  });

  test("keys are a namespace, a dot and a name; texts are single-line", () => {
    for (const [key, text] of Object.entries(tables.en).concat(Object.entries(tables.vi))) {
      expect(key).toMatch(/^[A-Za-z]+\.[A-Za-z0-9_.]+$/);
      expect(text).not.toMatch(/[\r\n]/);
    }
  });

  // Names, formats and codes read the same in both languages; every other
  // Vietnamese text equal to its English one was left untranslated.
  const SAME_IN_BOTH = new Set([
    "common.ok",
    "appmenu.title",
    "cv.heicToJpg",
    "cv.pngToWebp",
    "cv.movToMp4",
    "drive.failed",
    "ig.drive",
    "dev.src.Lightroom",
    "dev.src.CaptureOne",
    "ex.fmt.jpeg",
    "ex.fmt.png",
    "ex.fmt.webp",
    "ex.fmt.tiff",
    "filter.url",
    "filter.iso",
    "scope.url",
    "ig.lastShow",
    "ig.studio",
    "ins.exif",
    "m.copyBase64",
    "notify.extAddedTitle",
    "pf.langEn",
    "pf.langVi",
    "pf.tab.video",
    "pf.tab.xmp",
    "pf.tab.drive",
    "tagsort.az",
    "tagsort.za",
    "proof.pickedTagDefault",
    "proof.printTagDefault",
    "proof.inviteCodeHint",
    "final.dirRoot",
    "final.editedAt",
  ]);

  test("every Vietnamese text is translated, but for names that read the same", () => {
    const same = Object.keys(tables.en).filter((k) => tables.vi[k] === tables.en[k] && !SAME_IN_BOTH.has(k));
    expect(same).toEqual([]);
    // The allow-list names only keys that exist and are still the same.
    for (const k of SAME_IN_BOTH) expect(tables.vi[k], k).toBe(tables.en[k]);
  });

  test.each([
    ["Inspector", "Bảng thông tin"],
    ["Watermark", "Hình mờ"],
  ])("no Vietnamese text says %s: it is %s", (english) => {
    const found = Object.entries(tables.vi).filter(([, v]) => new RegExp(`\\b${english}\\b`, "i").test(v));
    expect(found).toEqual([]);
  });

  test.each([
    ["lock.title", "Marlun Studio is locked", "Marlun Studio đang khoá"],
    ["lock.placeholder", "Enter Password", "Nhập mật khẩu"],
    ["lock.wrong", "Wrong password", "Sai mật khẩu"],
    ["lock.hint", "Hint: ", "Gợi ý: "],
    ["common.soonP2", "Coming soon (Phase 2)", "Sắp có (GĐ 2)"],
    ["pick.quarn", "Choose library.sqlite", "Chọn library.sqlite"],
  ])("%s keeps its exact texts", (key, en, vi) => {
    expect(tables.en[key]).toBe(en);
    expect(tables.vi[key]).toBe(vi);
  });
});

const testTables = {
  en: {
    "scan.importing": "Importing {done} / {total}",
    "cmp.title": "Comparing {n} photos",
    "only.en": "{n} files left",
    "both.x": "English {name}",
  },
  vi: {
    "scan.importing": "Đang nhập {done} / {total}",
    "cmp.title": "So sánh {n} photos",
    "both.x": "Tiếng Việt {name}",
  },
};

describe("translate", () => {
  test("falls back to English, then to the key", () => {
    const tr = createTranslator(testTables, "vi");
    expect(tr.translate("both.x", { name: "A" })).toBe("Tiếng Việt A");
    expect(tr.translate("only.en", { n: 1 })).toBe("1 file left");
    expect(tr.translate("no.such")).toBe("no.such");
  });

  test("fills only the given placeholders, and none without parameters", () => {
    const tr = createTranslator(testTables, "en");
    expect(tr.translate("scan.importing", { done: 1 })).toBe("Importing 1 / {total}");
    expect(tr.translate("scan.importing")).toBe("Importing {done} / {total}");
    expect(tr.translate("scan.importing", { done: 3, total: 10, extra: 1 })).toBe("Importing 3 / 10");
  });

  test("inherited object properties are not parameters", () => {
    const tr = createTranslator({ en: { "a.b": "{constructor} {toString}" }, vi: {} }, "en");
    expect(tr.translate("a.b", {})).toBe("{constructor} {toString}");
  });

  test("singular repair applies in English and never to a Vietnamese text", () => {
    const en = createTranslator(testTables, "en");
    expect(en.translate("cmp.title", { n: 1 })).toBe("Comparing 1 photo");
    expect(en.translate("cmp.title", { n: 11 })).toBe("Comparing 11 photos");
    const vi = createTranslator(testTables, "vi");
    expect(vi.translate("cmp.title", { n: 1 })).toBe("So sánh 1 photos");
  });

  test("setLanguage with the current language does nothing; a change notifies", () => {
    const onLang = vi.fn();
    const tr = createTranslator(testTables, "vi", onLang);
    const sub = vi.fn();
    const stop = tr.subscribeLanguage(sub);
    tr.setLanguage("vi");
    expect(sub).not.toHaveBeenCalled();
    expect(onLang).not.toHaveBeenCalled();
    tr.setLanguage("en");
    expect(sub).toHaveBeenCalledTimes(1);
    expect(onLang).toHaveBeenCalledWith("en");
    expect(tr.translate("both.x", { name: "Z" })).toBe("English Z");
    stop();
    tr.setLanguage("vi");
    expect(sub).toHaveBeenCalledTimes(1);
  });

  test("reverse cache keeps the first origin and forgets the oldest after 500 texts", () => {
    const tr = createTranslator(testTables, "en");
    const first = tr.translate("scan.importing", { done: 0, total: 0 });
    expect(tr.keyOfText(first)).toEqual({ key: "scan.importing", params: { done: 0, total: 0 } });
    tr.translate("cmp.title", { n: 0 });
    // The same text again keeps its first entry and its age.
    expect(tr.translate("scan.importing", { done: 0, total: 0 })).toBe(first);
    for (let i = 1; i <= 498; i++) tr.translate("scan.importing", { done: i, total: 0 });
    expect(tr.keyOfText(first)?.key).toBe("scan.importing");
    tr.translate("scan.importing", { done: 9999, total: 0 });
    expect(tr.keyOfText(first)).toBeUndefined();
    expect(tr.keyOfText("Comparing 0 photos")?.key).toBe("cmp.title");
  });
});

describe("singular repair", () => {
  test.each([
    ["{n} items selected", "1 items selected", "1 item selected"],
    ["identical", "1 identical files:", "1 identical file:"],
    ["entries", "1 entries", "1 entry"],
    ["after text", "Found 1 new photos and 1 errors", "Found 1 new photo and 1 error"],
    ["capital", "1 Tags, 1 Items", "1 Tag, 1 Item"],
    ["already singular", "1 photo", "1 photo"],
    ["21 keeps", "21 photos", "21 photos"],
    ["decimal keeps", "0.1 photos", "0.1 photos"],
    ["comma keeps", "1,1 photos", "1,1 photos"],
    ["(s) keeps", "1 photo(s)", "1 photo(s)"],
    ["longer word", "1 photographers", "1 photographers"],
    ["unknown adjective", "1 old photos", "1 old photos"],
    ["two spaces", "1  photos", "1  photos"],
  ])("%s", (_name, input, output) => {
    expect(repairSingular(input)).toBe(output);
  });
});

// A count of one must not sit before a plural noun, in any English text: the
// singular repair only knows some nouns, so other counts are worded around it.
describe("English counts of one", () => {
  // Not counts: "Folder {n}" names a numbered drive.
  const NOT_COUNTS = new Set(["ig.slowDest"]);
  const PLURAL_AFTER_ONE = /(^|[^0-9.,])1 ((?:[a-z]+ )?)([a-z]+s)\b/;

  const COUNTS = new Set(["n", "m", "count", "total", "done", "failed"]);

  test("read in the singular with every count set to 1", () => {
    const tr = createTranslator(tables, "en");
    const wrong: string[] = [];
    for (const [key, text] of Object.entries(tables.en)) {
      const names = placeholdersOf(text).filter((p) => COUNTS.has(p));
      if (names.length === 0 || NOT_COUNTS.has(key)) continue;
      const shown = tr.translate(key, Object.fromEntries(names.map((n) => [n, 1])));
      if (PLURAL_AFTER_ONE.test(shown)) wrong.push(`${key}: ${shown}`);
    }
    expect(wrong).toEqual([]);
  });

  // The repair gives the noun its singular, never the verb after it: "1 file are ...".
  // These two texts are kept word for word as the program's lists give them.
  const KEPT_AS_WRITTEN = new Set(["drive.missing", "ig.notSafePartial"]);
  const PLURAL_VERB_AFTER_ONE = /(^|[^0-9.,])1 (?:[a-z]+ )?[a-z]+ (?:are|were|have|exist|need|remain)\b/;

  test("a verb after a count of 1 agrees with it", () => {
    const tr = createTranslator(tables, "en");
    const wrong: string[] = [];
    for (const [key, text] of Object.entries(tables.en)) {
      const names = placeholdersOf(text).filter((p) => COUNTS.has(p));
      if (names.length === 0 || NOT_COUNTS.has(key) || KEPT_AS_WRITTEN.has(key)) continue;
      const shown = tr.translate(key, Object.fromEntries(names.map((n) => [n, 1])));
      if (PLURAL_VERB_AFTER_ONE.test(shown)) wrong.push(`${key}: ${shown}`);
    }
    expect(wrong).toEqual([]);
  });

  // "(s)" stays only in the texts written so for the window's menus and dialogs, word for word.
  const WRITTEN_WITH_S = new Set([
    "act.foldersGone",
    "act.runOn",
    "app.autoImportAdded",
    "app.filesCopied",
    "app.reanalyzing",
    "dup.done",
    "dup.selected",
    "ex.existsMsg",
    "ex.items",
    "ex.ok",
    "ex.partial",
    "ex.skipped",
    "ins.starTip",
    "m.importFolders",
    "m.openNewWindow",
    "notify.extAdded",
    "ol.askItems",
    "ol.doneItems",
    "picker.addTitle",
    "review.starTip",
    "se.found",
    "tags.filterItems",
  ]);

  test("no other text counts with (s), in either language", () => {
    const written = Object.entries(tables.en)
      .concat(Object.entries(tables.vi))
      .filter(([key, text]) => text.includes("(s)") && !WRITTEN_WITH_S.has(key))
      .map(([key, text]) => `${key}: ${text}`);
    expect(written).toEqual([]);
  });

  test.each([
    ["final.settling", 1, "Still being written, for the next send: 1 file."],
    ["final.settling", 4, "Still being written, for the next send: 4 files."],
    ["ig.stateOffline", 1, "Copied to a drive that is not connected now: 1 file."],
    ["proof.statRatings", 1, "Stars changed on 1 photo"],
    ["proof.statRatings", 3, "Stars changed on 3 photos"],
    ["final.cntChanges", 1, "1 to change"],
    ["pg.next.review", 1, "See changes on 1 photo"],
    ["pg.next.review", 2, "See changes on 2 photos"],
    ["pg.st.unread", 1, "Unread messages from the client: 1"],
  ])("%s with %d", (key, n, text) => {
    expect(createTranslator(tables, "en").translate(key, { n })).toBe(text);
  });
});

describe("initial language", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  async function freshLanguage(): Promise<string> {
    vi.resetModules();
    const mod = await import("../src/i18n");
    expect(document.documentElement.lang).toBe(mod.getLanguage());
    return mod.getLanguage();
  }

  test.each([
    [undefined, "vi"],
    [JSON.stringify({ lang: "en" }), "en"],
    [JSON.stringify({ lang: "EN" }), "vi"],
    [JSON.stringify({ lang: "fr" }), "vi"],
    ["{not json", "vi"],
    [JSON.stringify(["en"]), "vi"],
    ["null", "vi"],
  ])("stored %s gives %s", async (stored, lang) => {
    if (stored !== undefined) localStorage.setItem("marlun-quarn.ui.v1", stored);
    expect(await freshLanguage()).toBe(lang);
  });

  test("storage that throws gives Vietnamese", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(await freshLanguage()).toBe("vi");
  });
});
