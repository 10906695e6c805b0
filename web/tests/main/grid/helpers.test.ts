import { afterEach, describe, expect, test, vi } from "vitest";
import type { FontInfo, ItemDetail, ItemRow } from "../../../src/api/generated/commands";
import { cachedFontInfo, cachedItemDetail, clearGridCaches, gridCacheSizes } from "../../../src/views/main/grid/caches";
import { displayName, formatDateTime, formatDimensions, formatSize } from "../../../src/views/main/model/format";
import { retryUrl } from "../../../src/views/main/grid/GridCell";
import { aspectsOf } from "../../../src/views/main/grid/ItemGrid";
import { itemListFromRows } from "../../../src/views/main/grid/itemList";
import { isAudio, isBookmark, isFont, isTransparentImage, isVideo } from "../../../src/views/main/model/kinds";
import { shownColumns, toggleColumn, listThumbWidth } from "../../../src/views/main/grid/listColumns";
import { formatClock, placePreview, scrubTime } from "../../../src/views/main/grid/placement";
import { parseThumbBgs, resetThumbBgs, setThumbBg, setThumbBgLibrary, thumbBgOf } from "../../../src/views/main/grid/thumbBg";
import { parseAccent, tintMatrix } from "../../../src/views/main/grid/waveTint";

afterEach(() => {
  localStorage.clear();
  resetThumbBgs();
  clearGridCaches();
});

describe("kinds", () => {
  test.each([
    ["MOV", "video"],
    ["m4a", "audio"],
    ["woff2", "font"],
    ["PNG", "transparent"],
    ["url", "bookmark"],
    ["jpg", "none"],
    ["", "none"],
  ])("%s is %s", (ext, kind) => {
    const got = isVideo(ext) ? "video" : isAudio(ext) ? "audio" : isFont(ext) ? "font" : isTransparentImage(ext) ? "transparent" : isBookmark(ext) ? "bookmark" : "none";
    expect(got).toBe(kind);
  });
});

describe("cell texts", () => {
  test.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1536, "1.50 KB"],
    [5 * 1024 ** 2, "5.00 MB"],
    [1.25 * 1024 ** 4, "1.25 TB"],
    [3 * 1024 ** 5, "3072.00 TB"],
  ])("size %s is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  test("dates are year/month/day hours:minutes, zero-padded, in local time", () => {
    expect(formatDateTime(new Date(2024, 0, 5, 7, 3).getTime())).toBe("2024/01/05 07:03");
    expect(formatDateTime(Number.NaN)).toBe("");
  });

  test.each([
    [{ width: 6000, height: 4000 }, "6000×4000"],
    [{ width: 0, height: 4000 }, "\u00a0"],
    [{ width: null, height: null }, "\u00a0"],
  ])("dimensions %j", (row, text) => {
    expect(formatDimensions(row)).toBe(text);
  });

  test.each([
    [{ title: "Sunset", name: "IMG_1.jpg", ext: "jpg" }, false, "Sunset"],
    [{ title: "  ", name: "IMG_1.jpg", ext: "jpg" }, false, "IMG_1"],
    [{ title: null, name: "IMG_1.jpg", ext: "jpg" }, true, "IMG_1.JPG"],
    [{ title: null, name: ".hidden", ext: "" }, true, ".hidden"],
    [{ title: null, name: "a.b.tar", ext: "tar" }, false, "a.b"],
  ])("name of %j with extension %s", (row, showExt, text) => {
    expect(displayName(row, showExt)).toBe(text);
  });
});

describe("list columns", () => {
  test.each([
    [["size", "tags"], "rating", ["tags", "rating", "size"]],
    [["size", "tags"], "size", ["tags"]],
    [["bogus"], "dateAdded", ["dateAdded"]],
    [[], "tags", ["tags"]],
  ])("%j toggling %s keeps the canonical order: %j", (chosen, key, want) => {
    expect(toggleColumn(chosen, key)).toEqual(want);
  });

  test("shown columns skip unknown keys and keep their widths", () => {
    expect(shownColumns(["dateAdded", "nope", "tags"]).map((c) => [c.key, c.width])).toEqual([
      ["tags", 170],
      ["dateAdded", 130],
    ]);
    expect(listThumbWidth(58)).toBe(68);
    expect(listThumbWidth(900)).toBe(540);
  });
});

describe("thumbnail backgrounds", () => {
  test("loading drops bad ids and values and keeps at most 50000 per library", () => {
    const many: Record<string, string> = {};
    for (let i = 0; i < 50010; i++) many[String(i)] = "dark";
    const got = parseThumbBgs({ a: { "1": "grid", x2: "dark", "3": "pink", "4": "light" }, b: many, c: "nope" });
    expect(got.a).toEqual({ "1": "grid", "4": "light" });
    expect(Object.keys(got.b)).toHaveLength(50000);
    expect(got.c).toBeUndefined();
    expect(parseThumbBgs("junk")).toEqual({});
  });

  test("entries belong to the open library, are stored, and None removes them", () => {
    localStorage.setItem("marlun-quarn.thumb-bg.v1", JSON.stringify({ k1: { "7": "gray" } }));
    setThumbBgLibrary("k1");
    expect(thumbBgOf(7)).toBe("gray");
    setThumbBg([7, 8], "light");
    setThumbBgLibrary("k2");
    expect(thumbBgOf(7)).toBeUndefined();
    setThumbBg([7], "dark");
    setThumbBgLibrary("k1");
    setThumbBg([8], null);
    expect(JSON.parse(localStorage.getItem("marlun-quarn.thumb-bg.v1")!)).toEqual({ k1: { "7": "light" }, k2: { "7": "dark" } });
  });

  test("a broken stored record reads as empty", () => {
    localStorage.setItem("marlun-quarn.thumb-bg.v1", "{not json");
    setThumbBgLibrary("k1");
    expect(thumbBgOf(1)).toBeUndefined();
  });
});

describe("hover preview helpers", () => {
  const win = { w: 1200, h: 800 };
  test("a cell at the left edge shows its preview on the right, scaled to at most 480", () => {
    const cell = { left: 20, top: 200, width: 200, height: 400 };
    const box = placePreview(cell, win.w, win.h, 6000, 4000);
    expect(box.width).toBeCloseTo(480, 6);
    expect(box.height).toBeCloseTo(320, 6);
    expect(box.left).toBeGreaterThanOrEqual(cell.left + cell.width + 10);
    // Centred on the cell's centre vertically.
    expect(box.top + box.height / 2).toBeCloseTo(400, 6);
  });

  test("equal room above or below and beside: the first of them, below, wins", () => {
    const cell = { left: 20, top: 300, width: 200, height: 150 };
    const box = placePreview(cell, win.w, win.h, 6000, 4000);
    expect(box.top).toBeGreaterThanOrEqual(cell.top + cell.height + 10);
  });

  test("a cell near the bottom of a wide window gets its preview above, pushed inside", () => {
    const cell = { left: 500, top: 600, width: 200, height: 180 };
    const box = placePreview(cell, win.w, win.h, 3000, 1000);
    expect(box.top + box.height).toBeLessThanOrEqual(cell.top - 10 + 1e-9);
    expect(box.top).toBeGreaterThanOrEqual(10);
    expect(box.width).toBeCloseTo(480, 6);
  });

  test("an unknown size is taken as 3 × 2 and never scaled above 1", () => {
    const box = placePreview({ left: 0, top: 0, width: 10, height: 10 }, win.w, win.h, 0, 0);
    expect([box.width, box.height]).toEqual([3, 2]);
  });

  test.each([
    [0, true, "00:00"],
    [65.4, true, "01:05"],
    [3599, true, "59:59"],
    [3600, true, "1:00:00"],
    [3725, true, "1:02:05"],
    [3725, false, "62:05"],
    [Number.NaN, true, "00:00"],
  ])("clock of %s s (hours %s) is %s", (s, hours, text) => {
    expect(formatClock(s, hours)).toBe(text);
  });

  test.each([
    [10, 0.333333, 3.33],
    [10, 1.5, 10],
    [10, -1, 0],
    [Number.NaN, 0.5, 0],
  ])("scrub time of %s s at %s is %s", (d, f, t) => {
    expect(scrubTime(d, f)).toBe(t);
  });
});

describe("waveform tint", () => {
  test.each([
    ["#3297ff", [50, 151, 255]],
    ["#0072efb3", [0, 114, 239]],
    [" rgb(10, 20, 30) ", [10, 20, 30]],
    ["rgba(1 2 3 / 50%)", [1, 2, 3]],
    ["#fff", [0, 114, 239]],
    ["", [0, 114, 239]],
  ])("accent %j is %j", (value, rgb) => {
    expect(parseAccent(value)).toEqual(rgb);
  });

  test("the matrix paints luminance in the colour and keeps alpha", () => {
    const m = tintMatrix([255, 0, 0]).split(" ").map(Number);
    expect(m).toHaveLength(20);
    expect(m.slice(0, 5)).toEqual([0.2126, 0.7152, 0.0722, 0, 0]);
    expect(m.slice(5, 10)).toEqual([0, 0, 0, 0, 0]);
    expect(m.slice(15)).toEqual([0, 0, 0, 1, 0]);
  });
});

describe("retries", () => {
  test.each([
    ["thumb://x/1?s=256&v=1", 2, false, "thumb://x/1?s=256&v=1&r=2"],
    ["media://x/1?v=1", 1, true, null],
    ["data:image/png;base64,AAA", 1, false, null],
  ])("%s attempt %i", (url, n, media, want) => {
    expect(retryUrl(url, n, media)).toBe(want);
  });
});

describe("caches", () => {
  const font = (installed: boolean): FontInfo => ({ glyphs: 1, faces: 1, vietnamese: false, installed });

  test("font details are kept a minute per item and modification time", async () => {
    const read = vi.fn(({ id }: { id: number }) => Promise.resolve(font(id === 1)));
    expect((await cachedFontInfo(1, 10, 0, read))?.installed).toBe(true);
    await cachedFontInfo(1, 10, 59_000, read);
    expect(read).toHaveBeenCalledTimes(1);
    await cachedFontInfo(1, 11, 59_000, read);
    await cachedFontInfo(1, 10, 61_000, read);
    expect(read).toHaveBeenCalledTimes(3);
  });

  test("font cache holds 2000 entries, dropping the oldest; a failed read gives null", async () => {
    const read = vi.fn(() => Promise.resolve(font(false)));
    for (let i = 0; i < 2001; i++) void cachedFontInfo(i, 0, 0, read);
    expect(gridCacheSizes().fonts).toBe(2000);
    await cachedFontInfo(0, 0, 0, read);
    expect(read).toHaveBeenCalledTimes(2002);
    expect(await cachedFontInfo(5000, 0, 0, () => Promise.reject(new Error("x")))).toBeNull();
  });

  test("details are kept per item and detail key and start over past 3000", async () => {
    const detail = { tags: ["a"] } as unknown as ItemDetail;
    const read = vi.fn(() => Promise.resolve(detail));
    await cachedItemDetail(1, 0, read);
    await cachedItemDetail(1, 0, read);
    await cachedItemDetail(1, 1, read);
    expect(read).toHaveBeenCalledTimes(2);
    for (let i = 0; i < 3000; i++) void cachedItemDetail(100 + i, 1, read);
    expect(gridCacheSizes().details).toBeLessThanOrEqual(3000);
    await cachedItemDetail(1, 0, read);
    expect(read).toHaveBeenCalledTimes(3003);
  });
});

describe("aspects of a list loaded page by page", () => {
  const row = (id: number, width: number, height: number): ItemRow => ({
    id,
    width,
    height,
    folderId: 1,
    path: `/p/${id}.jpg`,
    name: `${id}.jpg`,
    ext: "jpg",
    size: 1,
    mtimeMs: 1,
    rating: 0,
    fileId: "",
    missing: false,
    addedAtMs: 0,
    trashed: false,
  });

  test("a grown list reads only its new rows; another list is read whole", () => {
    const first = [row(1, 300, 200), row(2, 200, 200)];
    const a = itemListFromRows(first);
    expect(Array.from(aspectsOf(a))).toEqual([1.5, 1]);
    const grown = itemListFromRows([...first, row(3, 100, 400)]);
    const at = vi.spyOn(grown, "at");
    const aspectAt = vi.spyOn(grown as Required<typeof grown>, "aspectAt");
    expect(Array.from(aspectsOf(grown))).toEqual([1.5, 1, 0.25]);
    expect([...at.mock.calls, ...aspectAt.mock.calls].map((c) => c[0])).toEqual([2]);
    // Same ids, new shapes (say, after a rotation): read again.
    const rotated = itemListFromRows([row(1, 200, 300), row(2, 200, 200), row(3, 400, 100)]);
    expect(Array.from(aspectsOf(rotated))).toEqual([200 / 300, 1, 4].map((x) => Math.fround(x)));
    // A different list that happens to be longer is not mixed with the one before.
    const other = itemListFromRows([row(9, 100, 100), row(2, 200, 200), row(3, 400, 100), row(4, 300, 200)]);
    expect(Array.from(aspectsOf(other))).toEqual([1, 1, 4, 1.5]);
  });
});
