import { describe, expect, test } from "vitest";
import {
  commonRating,
  exposureLine,
  fold,
  formatBytes,
  formatTaken,
  hexOf,
  linkTarget,
  popoverPlacement,
  summarize,
  tagRows,
  titleEdit,
} from "../../../src/views/main/model/inspectorRules";

describe("title field", () => {
  test.each([
    ["Sunset", "Sunset", "IMG_1", { kind: "none" }],
    ["  Sunset  ", "Sunset", "IMG_1", { kind: "none" }],
    ["", "Sunset", "IMG_1", { kind: "clear" }],
    ["   ", "Sunset", "IMG_1", { kind: "clear" }],
    ["IMG_1", "Sunset", "IMG_1", { kind: "clear" }],
    [" Dawn ", "Sunset", "IMG_1", { kind: "set", title: "Dawn" }],
    ["Dawn", "IMG_1", "IMG_1", { kind: "set", title: "Dawn" }],
  ])("%j shown as %j (file %j)", (text, shown, stem, want) => {
    expect(titleEdit(text, shown, stem)).toEqual(want);
  });
});

describe("links", () => {
  test.each([
    ["example.com/a", "https://example.com/a"],
    ["  www.example.com ", "https://www.example.com"],
    ["http://x.org", "http://x.org"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["svn+ssh://h/r", "svn+ssh://h/r"],
    ["1http://x", "https://1http://x"],
  ])("%j opens %j", (text, want) => {
    expect(linkTarget(text)).toBe(want);
  });
});

describe("exposure", () => {
  test.each([
    [{ aperture: 2.8, shutter: "1/250", iso: 100, focalMm: 50 }, "f/2.8 · 1/250 s · ISO 100 · 50 mm"],
    [{ aperture: 1.7999, shutter: "1/60s" }, "f/1.8 · 1/60 s"],
    [{ shutter: "30s", focalMm: 23.46 }, "30 s · 23.5 mm"],
    [{ iso: 3200 }, "ISO 3200"],
    [{}, ""],
  ])("%j reads %j", (exif, want) => {
    expect(exposureLine(exif)).toBe(want);
  });

  test.each([
    ["2023:07:14 18:05:33", "2023/07/14 18:05"],
    ["2023-07-14T08:00:00Z", "2023/07/14 08:00"],
    ["sometime", "sometime"],
  ])("taken %j shows %j", (text, want) => {
    expect(formatTaken(text)).toBe(want);
  });
});

test.each([
  [0, "0 B"],
  [Number.NaN, "0 B"],
  [-5, "0 B"],
  [512, "512 B"],
  [1536, "1.50 KB"],
  [5 * 1024 * 1024, "5.00 MB"],
])("size %d is %s", (n, want) => {
  expect(formatBytes(n)).toBe(want);
});

test("colours read as upper-case hexadecimal", () => {
  expect(hexOf([255, 10, 0])).toBe("#FF0A00");
});

describe("tag popover rows", () => {
  const tags = [
    { name: "Beach", count: 12 },
    { name: "Bếp", count: 3 },
    { name: "Đà Lạt", count: 7 },
    { name: "family", count: 40 },
  ];

  test("known tags match by folded text; a new name comes first as a create row", () => {
    expect(tagRows("be", tags, new Set())).toEqual([
      { kind: "create", name: "be" },
      { kind: "tag", name: "Beach", count: 12 },
      { kind: "tag", name: "Bếp", count: 3 },
    ]);
    expect(tagRows("da lat", tags, new Set()).map((r) => r.name)).toEqual(["da lat", "Đà Lạt"]);
  });

  test("no create row when the text equals a suggestion, ignoring case", () => {
    expect(tagRows(" beach ", tags, new Set())).toEqual([{ kind: "tag", name: "Beach", count: 12 }]);
  });

  test("tags the selection carries are left out, ignoring case", () => {
    expect(tagRows("", tags, new Set(["beach", "FAMILY"])).map((r) => r.name)).toEqual(["Bếp", "Đà Lạt"]);
  });

  test("an empty text lists at most 12 tags and no create row", () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ name: `t${i}`, count: i }));
    const rows = tagRows("  ", many, new Set());
    expect(rows).toHaveLength(12);
    expect(rows.every((r) => r.kind === "tag")).toBe(true);
  });

  test("folding drops marks and maps đ", () => {
    expect(fold("Đường Phố Cổ")).toBe("duong pho co");
  });
});

describe("several items", () => {
  test("tags are counted per item and sorted; note and link only when all agree", () => {
    const s = summarize([
      { note: "n", url: "u", tags: ["b", "a", "a"] },
      { note: "n", url: "v", tags: ["a"] },
    ]);
    expect(s.tags).toEqual([
      ["a", 2],
      ["b", 1],
    ]);
    expect(s.note).toBe("n");
    expect(s.url).toBe("");
  });

  test("the rating shown is the common one, else 0", () => {
    expect(commonRating([{ rating: 3 }, { rating: 3 }])).toBe(3);
    expect(commonRating([{ rating: 3 }, { rating: 4 }])).toBe(0);
  });
});

describe("tag popover placement", () => {
  const win = { w: 1000, h: 800 };
  test("below the button when 300 pixels fit, at least 220 wide", () => {
    expect(popoverPlacement({ left: 100, top: 200, bottom: 230, width: 150 }, win)).toEqual({ left: 100, width: 220, top: 234 });
  });
  test("kept inside the window on the right", () => {
    expect(popoverPlacement({ left: 900, top: 200, bottom: 230, width: 150 }, win).left).toBe(1000 - 220 - 8);
  });
  test("above the button near the bottom", () => {
    expect(popoverPlacement({ left: 100, top: 600, bottom: 630, width: 260 }, win)).toEqual({
      left: 100,
      width: 260,
      bottom: 204,
      maxHeight: 588,
    });
  });
});
