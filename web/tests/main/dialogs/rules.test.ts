import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import type { ConvertDone } from "../../../src/api/convert";
import { defaultUiSettings, type ExportForm, type WatermarkPreset } from "../../../src/settings/uiSettings";
import {
  convertDoneMessage,
  convertPercent,
  convertStartError,
  splitByKind,
  type ConvertKind,
} from "../../../src/views/main/convert/convertRules";
import {
  DROPPED_OPTS,
  KEPT_OPTS,
  defaultOpts,
  developErrorText,
  offeredOpts,
  originName,
  readableKey,
  sentOpts,
} from "../../../src/views/main/model/developRules";
import {
  expandPattern,
  exportErrorText,
  exportOptionsFor,
  exportPercent,
  pixelsOf,
  previewNames,
  renameRecord,
  startOf,
  stemOf,
  watermarkFits,
  watermarkGeometry,
  watermarkOf,
  watermarkOverlayHeight,
  watermarkPlaces,
} from "../../../src/views/main/model/exportRules";

// Echoes the key and its parameters, so a test sees which text was chosen.
const t = (key: string, p?: Record<string, unknown>) => (p ? `${key} ${JSON.stringify(p)}` : key);
const count = (n: number) => n.toLocaleString("en-US");

describe("develop settings", () => {
  test.each([
    ["Contrast2012", "Contrast"],
    ["ShadowTint", "Shadow Tint"],
    ["ToneCurvePV2012", "Tone Curve"],
    ["PV2012", ""],
    ["Exposure2012", "Exposure"],
    ["WhiteBalance", "White Balance"],
    ["Temperature", "Temperature"],
    ["Clarity2012x", "Clarity2012x"],
    ["HSL", "HSL"],
  ])("key %s reads %j", (key, shown) => {
    expect(readableKey(key)).toBe(shown);
  });

  test("seven groups are included by default and nine left out", () => {
    const opts = defaultOpts();
    expect(KEPT_OPTS.every((k) => opts[k])).toBe(true);
    expect(DROPPED_OPTS.every((k) => !opts[k])).toBe(true);
    expect(KEPT_OPTS.length + DROPPED_OPTS.length).toBe(16);
  });

  test.each([
    ["Lightroom", false, false],
    ["CaptureOne", true, true],
  ] as const)("%s: flip offered %s, a ticked flip sent as %s", (source, offered, sent) => {
    expect(offeredOpts(source, DROPPED_OPTS).includes("flip")).toBe(offered);
    expect(offeredOpts(source, DROPPED_OPTS).length).toBe(offered ? 9 : 8);
    expect(sentOpts(source, { ...defaultOpts(), flip: true }).flip).toBe(sent);
    // Left unticked, it is false for both.
    expect(sentOpts(source, defaultOpts()).flip).toBe(false);
  });

  test.each([
    ["/Users/a/Raw/IMG_1.xmp", "IMG_1.xmp"],
    ["C:\\Photos\\CaptureOne\\Settings\\IMG_1.cos", "IMG_1.cos"],
    ["plain.xmp", "plain.xmp"],
  ])("origin %s shows %s", (path, name) => {
    expect(originName(path)).toBe(name);
  });
});

describe("error texts", () => {
  test.each([
    ["Error: dest-in-source", "ex.destInSource", "ex.destInSource"],
    ["no-develop", "no-develop", "dev.noSettings"],
    ["destination folder does not exist", "destination folder does not exist", "destination folder does not exist"],
    ["Kho ảnh vừa đổi, thao tác bị huỷ", "Kho ảnh vừa đổi, thao tác bị huỷ", "Kho ảnh vừa đổi, thao tác bị huỷ"],
  ])("%s: export shows %s, preset export %s", (err, exported, preset) => {
    expect(exportErrorText(err, t)).toBe(exported);
    expect(developErrorText(err, t)).toBe(preset);
  });

  test.each([
    ["busy", "cv.busy"],
    ["Error: busy", "cv.busy"],
    ["busy now", 'cv.err {"err":"busy now"}'],
    ["Error: disk full", 'cv.err {"err":"disk full"}'],
  ])("a refused conversion start %j shows %s", (err, shown) => {
    expect(convertStartError(err, t)).toBe(shown);
  });
});

const form = (over: Partial<ExportForm> = {}): ExportForm => ({
  format: "webp",
  quality: 70,
  maxEdge: 1200,
  sizeMode: "maxWidth",
  keepMetadata: false,
  stripGps: true,
  watermark: "mine",
  ...over,
});

const preset = (text: string): WatermarkPreset => ({
  id: "mine",
  name: "Mine",
  text,
  pos: "center",
  opacity: 0.4,
  scale: 0.3,
  margin: 0.02,
  color: [1, 2, 3],
});

describe("export options", () => {
  test.each([form(), form({ format: "png", maxEdge: null }), defaultUiSettings().exportForm])(
    "computer mode sends the copy options whatever the stored form holds (%#)",
    (stored) => {
      expect(exportOptionsFor("computer", stored, [preset("©")])).toEqual({
        format: "original",
        maxEdge: null,
        size: null,
        quality: 100,
        watermark: null,
        keepMetadata: true,
        stripGps: false,
        fileName: null,
      });
    },
  );

  test("format mode sends the form", () => {
    expect(exportOptionsFor("format", form(), [preset("© Me")])).toEqual({
      format: "webp",
      maxEdge: null,
      size: { mode: "maxWidth", px: 1200 },
      quality: 70,
      watermark: { text: "© Me", image: null, pos: "center", opacity: 0.4, scale: 0.3, margin: 0.02, color: [1, 2, 3] },
      keepMetadata: false,
      stripGps: true,
      fileName: null,
    });
  });

  test.each([
    [{ maxEdge: null }, null],
    [{ maxEdge: 800, sizeMode: undefined }, { mode: "maxLongEdge", px: 800 }],
    [{ maxEdge: 16, sizeMode: "minHeight" as const }, { mode: "minHeight", px: 16 }],
  ])("size for %j is %j", (over, size) => {
    expect(exportOptionsFor("format", form(over), []).size).toEqual(size);
  });

  test.each([
    ["only spaces", "   ", "mine", false],
    ["empty", "", "mine", false],
    ["no preset chosen", "©", null, false],
    ["a text", " © ", "mine", true],
  ])("watermark with %s: sent %s", (_, text, chosen, sent) => {
    const w = watermarkOf(form({ watermark: chosen }), [preset(text)]);
    expect(w !== null).toBe(sent);
    expect(exportOptionsFor("format", form({ watermark: chosen }), [preset(text)]).watermark).toEqual(w);
  });

  test("a chosen preset that was deleted exports without a watermark", () => {
    expect(watermarkOf(form({ watermark: "gone" }), [preset("©")])).toBeNull();
  });

  test.each([
    ["50000", 20000],
    ["", 16],
    ["0", 16],
    ["000", 16],
    ["15", 16],
    ["2560", 2560],
    ["12a3", 123],
    ["-5", 16],
    ["1e9", 19],
    ["99999999999999999999", 20000],
  ])("pixel field %j keeps %d", (typed, px) => {
    expect(pixelsOf(typed)).toBe(px);
  });
});

describe("renaming", () => {
  const day = new Date(2026, 4, 2, 23, 59);

  test.each([
    ["format", { on: true, pattern: "  Trip %NN - $D  ", start: 3 }, { pattern: "Trip %NN - 2026-05-02", start: 3 }],
    ["format", { on: true, pattern: "$D$D", start: 0 }, { pattern: "2026-05-022026-05-02", start: 0 }],
    ["format", { on: true, pattern: "   ", start: 1 }, null],
    ["format", { on: false, pattern: "x", start: 1 }, null],
    ["computer", { on: true, pattern: "x", start: 1 }, null],
  ] as const)("%s mode with %j sends %j", (mode, rename, record) => {
    expect(renameRecord(mode, { ...rename }, day)).toEqual(record);
  });

  test("a word, %NNN, a dash and $D from 7 names the first item", () => {
    const record = renameRecord("format", { on: true, pattern: "Wedding %NNN - $D", start: 7 }, day)!;
    expect(previewNames(record, ["a", "b"])).toEqual(["Wedding 007 - 2026-05-02", "Wedding 008 - 2026-05-02"]);
  });

  test.each([
    ["7", 7],
    ["", 1],
    ["0", 0],
    ["x12", 12],
    ["99999999999", 4294967295],
  ])("start field %j is %d", (typed, n) => {
    expect(startOf(typed)).toBe(n);
  });

  interface Case {
    pattern: string;
    start: number;
    names: string[];
    stems: string[];
  }
  // The same table drives the back end's test of its export file names.
  const table = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/shared/export-rename-cases.json"), "utf8")) as {
    cases: Case[];
  };

  test.each(table.cases.map((c) => [c.pattern, c] as const))("shared table: %s", (_, c) => {
    const names = c.names.map((n, i) => expandPattern(c.pattern, stemOf(n), Math.min(4294967295, c.start + i)));
    expect(names).toEqual(c.stems);
    expect(previewNames({ pattern: c.pattern, start: c.start }, c.names.slice(0, 3).map(stemOf))).toEqual(c.stems.slice(0, 3));
  });

  interface MarkCase {
    picture: [number, number];
    text: string;
    pos: string;
    scale: number;
    margin: number;
    fontPx: number;
    pad: number;
    marginPx: number;
    overlay: [number, number];
    at: [number, number];
  }
  // The same table drives the back end's test of the watermark in the written file.
  const marks = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/shared/export-watermark-cases.json"), "utf8")) as {
    cases: MarkCase[];
  };

  test.each(marks.cases.map((c) => [`${c.text} on ${c.picture.join("x")} at ${c.pos}, scale ${c.scale}`, c] as const))(
    "shared watermark table: %s",
    (_, c) => {
      const [w, h] = c.picture;
      const g = watermarkGeometry(w, h, c.scale, c.margin);
      expect(g).toEqual({ fontPx: c.fontPx, pad: c.pad, margin: c.marginPx });
      expect(watermarkOverlayHeight(g, 1)).toBe(c.overlay[1]);
      expect(watermarkPlaces(w, h, c.overlay[0], c.overlay[1], c.pos, g.margin)).toEqual([{ x: c.at[0], y: c.at[1] }]);
    },
  );

  test.each([
    ["the smallest size", [1, 1], 0.05, 0.03, { fontPx: 4, pad: 1, margin: 0 }],
    ["a scale of 0 as 0.001", [8000, 5000], 0, 0.03, { fontPx: 5, pad: 1, margin: 150 }],
    ["a scale of 5 as 2", [300, 200], 5, 0.8, { fontPx: 400, pad: 40, margin: 100 }],
    ["no numbers: the defaults", [300, 200], Number.NaN, Number.NaN, { fontPx: 10, pad: 1, margin: 6 }],
    ["a margin of 2.5 rounded up", [100, 50], 0.05, 0.05, { fontPx: 4, pad: 1, margin: 3 }],
    ["the font size capped", [20000, 20000], 0.6, -1, { fontPx: 4000, pad: 400, margin: 0 }],
  ] as const)("watermark geometry: %s", (_, [w, h], scale, margin, want) => {
    expect(watermarkGeometry(w, h, scale, margin)).toEqual(want);
  });

  test.each([
    ["an overlay that leaves the margin", 6000, 4000, 161, 240, "bottomRight", 120, true],
    ["one that touches the left edge exactly", 281, 400, 161, 240, "bottomRight", 120, true],
    ["one that runs over the left edge by a pixel", 280, 400, 161, 240, "bottomRight", 120, false],
    ["one wider than the picture, centred", 100, 100, 105, 10, "center", 3, false],
    ["one taller than the picture at the top", 400, 20, 100, 30, "topLeft", 0, false],
    ["a tile, which runs over the edges by design", 100, 100, 300, 300, "tile", 3, true],
  ] as const)("watermark fit: %s", (_, w, h, ow, oh, pos, m, fits) => {
    expect(watermarkFits(w, h, ow, oh, pos, m)).toBe(fits);
  });

  test("tiled watermarks are laid as bricks from above the top edge", () => {
    const places = watermarkPlaces(100, 100, 30, 10, "tile", 3);
    expect([...new Set(places.map((p) => p.y))]).toEqual([-5, 9, 23, 37, 51, 65, 79, 93]);
    expect(places.filter((p) => p.y === -5).map((p) => p.x)).toEqual([0, 34, 68]);
    expect(places.filter((p) => p.y === 9).map((p) => p.x)).toEqual([-17, 17, 51, 85]);
  });

  test.each([
    [0, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [3, 3, 100],
    [5, 3, 100],
  ])("export bar %d of %d is %d %%", (done, total, pct) => {
    expect(exportPercent(done, total)).toBe(pct);
  });
});

describe("conversion", () => {
  const rows = [
    { id: 1, ext: "HEIC" },
    { id: 2, ext: "png" },
    { id: 3, ext: "heif" },
    { id: 4, ext: "PNG" },
    { id: 5, ext: "hif" },
  ];

  test.each([
    ["heicToJpg", [1, 3, 5], 2],
    ["pngToWebp", [2, 4], 3],
    ["movToMp4", [], 5],
    ["compressJpg", [], 5],
  ] as const)("3 HEIC and 2 PNG as %s: ids %j, %d others", (kind: ConvertKind, ids, others) => {
    expect(splitByKind(rows, kind)).toEqual({ ids: [...ids], others });
  });

  test.each([
    ["jpg"],
    ["JPEG"],
    ["jpe"],
    ["jfif"],
  ])("%s is compressible", (ext) => {
    expect(splitByKind([{ id: 9, ext }], "compressJpg").ids).toEqual([9]);
  });

  test.each([
    [0, 1, 1, 99],
    [0, 1, 0.999, 99],
    [1, 1, 0, 100],
    [0, 4, 0.5, 13],
    [3, 4, 1, 100],
    [2, 4, 1, 75],
    [0, 0, 0.5, 0],
    [0, 3, -1, 0],
  ])("bar at done %d of %d with the file %d through is %d %%", (done, total, fraction, pct) => {
    expect(convertPercent(done, total, fraction)).toBe(pct);
  });

  const done = (over: Partial<ConvertDone>): ConvertDone => ({
    ids: [],
    made: 0,
    failed: [],
    skipped: 0,
    cancelled: false,
    bytesBefore: 0,
    bytesAfter: 0,
    dir: null,
    error: null,
    ...over,
  });

  test.each([
    [done({ error: "no space", made: 2 }), 'cv.err {"err":"no space"}'],
    [done({ cancelled: true, made: 1200 }), 'cv.cancelled {"n":"1,200"}'],
    [done({ made: 3 }), 'cv.ok {"n":"3"}'],
    [done({ made: 3, failed: [{ name: "a.heic", error: "bad" }] }), 'cv.partial {"n":"3","failed":"1"}'],
  ])("result %# reads %s", (r, text) => {
    expect(convertDoneMessage(r, t, count)).toBe(text);
  });
});
