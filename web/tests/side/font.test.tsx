import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FontInfo, ItemRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import FontView from "../../src/views/media/FontView";
import {
  GLYPH_GROUPS,
  SCALE,
  applySizeKey,
  baseSize,
  glyphMissing,
  infoRows,
  sizeKey,
  tooLarge,
} from "../../src/views/media/fontModel";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const info = (over: Partial<FontInfo> = {}): FontInfo => ({
  family: "Test Sans",
  style: "Regular",
  postscriptName: "TestSans-Regular",
  glyphs: 1234,
  faces: 1,
  vietnamese: false,
  installed: null,
  ...over,
});

describe("font model", () => {
  it("a font above 64 MiB is not previewed", () => {
    expect(tooLarge(64 * 1024 * 1024)).toBe(false);
    expect(tooLarge(70 * 1024 * 1024)).toBe(true);
  });

  it("the Vietnamese group has the marked capitals and small letters and every vowel with each tone", () => {
    const vi = GLYPH_GROUPS[1].glyphs;
    expect(vi).toHaveLength(14 + 24 * 5);
    for (const g of ["Ă", "đ", "ặ", "Ỵ", "ữ", "Ở"]) expect(vi).toContain(g);
    expect(new Set(vi).size).toBe(vi.length);
  });

  it("a glyph is missing when the fallbacks measure differently", () => {
    // A font lacking Vietnamese: its own widths for ASCII, the fallback's for the rest.
    const measure = (glyph: string, font: string) =>
      glyph.charCodeAt(0) < 128 ? 10 : font.endsWith("monospace") ? 12 : font.endsWith("serif") && !font.endsWith("sans-serif") ? 11 : 9;
    expect(glyphMissing(measure, "f", "A")).toBe(false);
    expect(GLYPH_GROUPS[1].glyphs.every((g) => glyphMissing(measure, "f", g))).toBe(true);
  });

  it("a letter drawn as the font's own base under a fallback's mark is missing too", () => {
    // Same width in every fallback (the mark takes no room), but each fallback draws its own mark.
    const measure = () => 10;
    const draw = (glyph: string, font: string) => (glyph === "ô" ? font.slice(font.lastIndexOf(" ")) : "own");
    expect(glyphMissing(measure, "f", "ô", draw)).toBe(true);
    expect(glyphMissing(measure, "f", "o", draw)).toBe(false);
    // Without a way to draw, widths alone decide.
    expect(glyphMissing(measure, "f", "ô")).toBe(false);
  });

  it.each([
    [{ key: "=", ctrlKey: true, metaKey: false, altKey: false }, 281.25],
    [{ key: "+", ctrlKey: false, metaKey: true, altKey: false }, 281.25],
    [{ key: "_", ctrlKey: true, metaKey: false, altKey: false }, 218.75],
    [{ key: "0", ctrlKey: true, metaKey: false, altKey: false }, SCALE.start],
    [{ key: "9", ctrlKey: true, metaKey: false, altKey: false }, SCALE.start],
    [{ key: "=", ctrlKey: true, metaKey: false, altKey: true }, 250], // with Alt: not a size key
    [{ key: "=", ctrlKey: false, metaKey: false, altKey: false }, 250],
  ])("%o from 250 gives %s", (e, want) => {
    expect(applySizeKey(250, sizeKey(e))).toBe(want);
  });

  it("sizes stay within 31.25..625; Ctrl+0 is a 10-pixel base", () => {
    expect(applySizeKey(625, "larger")).toBe(625);
    expect(applySizeKey(31.25, "smaller")).toBe(31.25);
    expect(baseSize(applySizeKey(400, "reset"))).toBe(10);
  });

  it("information rows in order, only those that exist", () => {
    expect(infoRows(info()).map((r) => r.label)).toEqual([
      "font.postscript",
      "font.family",
      "font.style",
      "font.glyphs",
      "font.vietnamese",
    ]);
    const rows = infoRows(info({ faces: 3, installed: true, vietnamese: true, glyphs: 0 }));
    expect(rows.find((r) => r.label === "font.faces")?.value).toBe("3");
    expect(rows.find((r) => r.label === "font.glyphs")).toBeUndefined();
    expect(rows.find((r) => r.label === "font.vietnamese")?.value).toEqual({ key: "font.viFull" });
    expect(rows.at(-1)).toEqual({ label: "font.installedRow", value: { key: "font.yes" } });
    expect(infoRows(info({ glyphs: 12345 })).find((r) => r.label === "font.glyphs")?.value).toBe("12,345");
  });
});

describe("font view", () => {
  let root: Root;
  let container: HTMLElement;
  beforeEach(() => {
    setLanguage("en");
    new FakeBridge().on("font_info", () => info()).install();
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    removeBridge();
  });

  it("a 70 MiB font shows the error text and only the information", async () => {
    const item = { id: 3, name: "Big.ttf", ext: "ttf", size: 70 * 1024 * 1024, mtimeMs: 1 } as ItemRow;
    await act(async () => {
      root.render(<FontView item={item} />);
      await settle();
    });
    expect(container.querySelector('[data-testid="font-error"]')!.textContent).toBe(
      "Cannot preview this font: the file is larger than 64 MB or its format is incomplete.",
    );
    expect(container.querySelector('[data-testid="font-info"]')).not.toBeNull();
    for (const tab of ["article", "waterfall", "glyphs"]) {
      act(() => container.querySelector<HTMLButtonElement>(`[data-tab="${tab}"]`)!.click());
      expect(container.querySelector("article, .font-line, [data-testid=\"font-glyphs\"]")).toBeNull();
    }
  });

  it("Ctrl+0 returns the text size to 62.5", async () => {
    const item = { id: 4, name: "Small.ttf", ext: "ttf", size: 1000, mtimeMs: 1 } as ItemRow;
    await act(async () => {
      root.render(<FontView item={item} />);
      await settle();
    });
    const press = (key: string) =>
      act(() => {
        window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true }));
      });
    const scale = () => container.querySelector<HTMLElement>('[data-testid="font-view"]')!.dataset.scale;
    press("=");
    press("=");
    expect(scale()).toBe("125");
    press("0");
    expect(scale()).toBe("62.5");
  });
});
