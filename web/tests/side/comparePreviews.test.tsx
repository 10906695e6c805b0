// The compare cells over a decoder the test answers by hand: a worker's
// bitmap takes over from the thumbnail on a canvas, a large picture's tiles
// are handed over a few a frame over the shown preview, a decode the zoom
// has outgrown never shows, and a picture the workers cannot decode goes the
// <img> way.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import { PIXELS_PER_FRAME } from "../../src/views/review/handOver";
import { tileRects, type Rect } from "../../src/views/review/previewTiles";
import Compare from "../../src/views/review/Compare";
import { FakeBridge } from "../fakeBridge";

interface FakeBitmap {
  width: number;
  height: number;
  close: ReturnType<typeof vi.fn>;
}

interface Ask {
  url: string;
  done: (p: { width: number; height: number; tiles: (Rect & { bitmap: FakeBitmap })[] }) => void;
  failed: (why: string) => void;
  cancel: ReturnType<typeof vi.fn>;
}

const decoder = vi.hoisted(() => ({ asks: [] as Ask[], available: true }));

vi.mock("../../src/views/review/previewBitmaps", () => ({
  decodePreview: (url: string, done: Ask["done"], failed: Ask["failed"]) => {
    if (!decoder.available) return null;
    const cancel = vi.fn();
    decoder.asks.push({ url, done, failed, cancel });
    return cancel;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (id: number): ItemRow =>
  ({ id, name: `p${id}.jpg`, ext: "jpg", rating: 0, label: null, title: null, width: 6000, height: 4000, mtimeMs: 1 }) as ItemRow;

const size = (url: string) => /[?&]s=(\d+)/.exec(url)?.[1];
// A decoded picture cut as the worker cuts it.
const picture = (width = 2560, height = 1707) => ({
  width,
  height,
  tiles: tileRects(width, height).map((r) => ({ ...r, bitmap: { width: r.w, height: r.h, close: vi.fn() } })),
});

describe("compare previews", () => {
  let root: Root;
  let container: HTMLElement;
  // What each canvas was handed, in order; a canvas emptied shows as the size it had then.
  const transferred: unknown[] = [];
  beforeEach(() => {
    setLanguage("en");
    new FakeBridge().install();
    decoder.asks = [];
    decoder.available = true;
    transferred.length = 0;
    vi.useFakeTimers();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      return { transferFromImageBitmap: (b: unknown) => transferred.push(b ?? `emptied at ${this.width}x${this.height}`) } as unknown as ImageBitmapRenderingContext;
    });
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    // The canvases let go in the frames after.
    act(() => void vi.runAllTimers());
    container.remove();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const show = (n = 2) => act(() => root.render(<Compare items={Array.from({ length: n }, (_, i) => row(i + 1))} onRate={() => {}} onLabel={() => {}} onClose={() => {}} />));
  const cell = (id: number) => container.querySelector<HTMLElement>(`.cmp-cell[data-id="${id}"]`)!;
  const frame = () => act(() => void vi.advanceTimersToNextFrame());
  const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
  // A canvas is "arriving" until its picture is the cell's own; tiles count those handed over.
  const pictures = (id: number) =>
    [...cell(id).querySelectorAll<HTMLElement>(".cmp-img, .cmp-tiles")].map((e) => {
      const src = e.dataset.src ? size(e.dataset.src) : "arriving";
      if (e instanceof HTMLCanvasElement) return `canvas ${src}${e.dataset.src ? ` ${e.width}x${e.height}` : ""}`;
      if (e instanceof HTMLImageElement) return `${new URL(e.src).hostname.split(".")[0]} ${size(e.src)}${e.style.visibility ? " hidden" : ""}`;
      const tiles = [...e.querySelectorAll("canvas")];
      return `tiles ${src} ${tiles.filter((c) => c.width !== 300).length}/${tiles.length}`;
    });
  const landAll = () => {
    for (const a of decoder.asks) act(() => a.done(picture()));
    for (let i = 0; i < decoder.asks.length; i++) frame();
  };

  it("a cell shows its thumbnail until the worker's bitmap is handed over in a frame, then that bitmap alone on a canvas", () => {
    show();
    expect(decoder.asks.map((a) => size(a.url))).toEqual(["2560", "2560"]);
    expect(pictures(1)).toEqual(["thumb 512"]);
    const p = picture();
    act(() => decoder.asks[0].done(p));
    expect(pictures(1)).toEqual(["thumb 512", "canvas arriving"]);
    expect(transferred).toEqual([]);
    frame();
    expect(pictures(1)).toEqual(["canvas 2560 2560x1707"]);
    expect(transferred).toEqual([p.tiles[0].bitmap]);
    expect(pictures(2)).toEqual(["thumb 512"]);
  });

  it("whole previews that arrive together are handed over one a frame", () => {
    show(4);
    for (const a of decoder.asks) act(() => a.done(picture()));
    const counts = [];
    for (let i = 0; i < 4; i++) {
      const before = transferred.length;
      frame();
      counts.push(transferred.length - before);
    }
    expect(counts).toEqual([1, 1, 1, 1]);
    expect([1, 2, 3, 4].map((id) => pictures(id))).toEqual(Array(4).fill(["canvas 2560 2560x1707"]));
  });

  it("a zoom that settles asks the larger preview, drops the smaller decode, and keeps the shown one until then", () => {
    show(1);
    landAll();
    press("+");
    press("+");
    act(() => void vi.advanceTimersByTime(250));
    expect(decoder.asks.map((a) => size(a.url))).toEqual(["2560", "4096"]);
    press("+");
    press("+");
    act(() => void vi.advanceTimersByTime(250));
    // 4096 was still decoding: cancelled, and the shown 2560 stays.
    expect(decoder.asks.map((a) => size(a.url))).toEqual(["2560", "4096", "8192"]);
    expect(decoder.asks[1].cancel).toHaveBeenCalled();
    expect(decoder.asks[2].cancel).not.toHaveBeenCalled();
    expect(pictures(1)).toEqual(["canvas 2560 2560x1707"]);
  });

  it("four large previews arriving together are handed over a few tiles a frame, each over the shown preview until all its tiles are in", () => {
    show(4);
    landAll();
    const small = transferred.slice();
    for (let i = 0; i < 5; i++) press("+");
    act(() => void vi.advanceTimersByTime(250));
    const large = decoder.asks.slice(4);
    expect(large.map((a) => size(a.url))).toEqual(["8192", "8192", "8192", "8192"]);
    const pics = large.map(() => picture(6000, 4000));
    large.forEach((a, i) => act(() => a.done(pics[i])));
    expect(pictures(1)).toEqual(["canvas 2560 2560x1707", "tiles arriving 0/24"]);
    const perFrame: number[] = [];
    const bitmaps = (list: unknown[]) => list.filter((b): b is FakeBitmap => typeof b === "object");
    let seen = transferred.length;
    for (let i = 0; i < 30; i++) {
      frame();
      const handed = bitmaps(transferred.slice(seen));
      seen = transferred.length;
      perFrame.push(handed.length);
      expect(handed.reduce((n, b) => n + b.width * b.height, 0)).toBeLessThanOrEqual(PIXELS_PER_FRAME);
      // The first cell's 2560 stays under its tiles until the last is in.
      if (i === 4) expect(pictures(1)).toEqual(["canvas 2560 2560x1707", "tiles arriving 20/24"]);
    }
    expect(perFrame.slice(0, 24)).toEqual(Array(24).fill(4));
    expect(bitmaps(transferred).length).toBe(4 + 4 * 24);
    expect(pics.flatMap((p) => p.tiles).every((t) => transferred.includes(t.bitmap) && t.bitmap.close.mock.calls.length === 0)).toBe(true);
    expect([1, 2, 3, 4].map((id) => pictures(id))).toEqual(Array(4).fill(["tiles 8192 24/24"]));
    // Each 2560 canvas let its pixels go, emptied small first.
    expect(transferred.filter((b) => typeof b === "string")).toEqual(Array(4).fill("emptied at 1x1"));
    expect(small.length).toBe(4);
  });

  it("a cell's tiles sit in the picture's box, each at its own rect", () => {
    show(1);
    landAll();
    for (let i = 0; i < 5; i++) press("+");
    act(() => void vi.advanceTimersByTime(250));
    act(() => decoder.asks[1].done(picture(6000, 4000)));
    const box = cell(1).querySelector<HTMLElement>(".cmp-tiles")!;
    const pct = (v: string) => Number(v.replace("%", ""));
    const places = [...box.querySelectorAll<HTMLElement>("canvas")].map((c) => [c.style.left, c.style.top, c.style.width, c.style.height].map(pct));
    const near = (list: number[]): unknown[] => list.map((v): unknown => expect.closeTo(v, 9));
    expect(places.length).toBe(24);
    // The first reaches two pixels into its neighbours; the last ends at the picture's corner.
    expect(places[0]).toEqual(near([0, 0, (1026 / 6000) * 100, (1026 / 4000) * 100]));
    expect(places[23]).toEqual(near([(5120 / 6000) * 100, (3072 / 4000) * 100, (880 / 6000) * 100, (928 / 4000) * 100]));
  });

  it("closing the view while tiles are still handed over closes those not yet handed and empties those that were", () => {
    show(1);
    landAll();
    for (let i = 0; i < 5; i++) press("+");
    act(() => void vi.advanceTimersByTime(250));
    const p = picture(6000, 4000);
    act(() => decoder.asks[1].done(p));
    frame();
    frame();
    const handed = p.tiles.filter((t) => transferred.includes(t.bitmap));
    expect(handed.length).toBe(8);
    act(() => root.render(<></>));
    const emptiedBefore = transferred.filter((b) => typeof b === "string").length;
    act(() => void vi.runAllTimers());
    expect(p.tiles.filter((t) => t.bitmap.close.mock.calls.length === 1).length).toBe(16);
    expect(handed.every((t) => t.bitmap.close.mock.calls.length === 0)).toBe(true);
    // The eight tile canvases and the 2560 one are emptied; nothing is handed over after.
    expect(transferred.filter((b) => typeof b === "string").length - emptiedBefore).toBe(9);
    expect(p.tiles.filter((t) => transferred.includes(t.bitmap)).length).toBe(8);
  });

  it.each([
    ["the worker fails the picture", true],
    ["no worker can decode here", false],
  ])("when %s, the preview loads hidden and takes over once loaded", (_, available) => {
    decoder.available = available;
    show(1);
    if (available) act(() => decoder.asks[0].failed("TypeError: Load failed"));
    expect(pictures(1)).toEqual(["thumb 512", "preview 2560 hidden"]);
    const img = cell(1).querySelectorAll<HTMLImageElement>("img")[1];
    act(() => void img.dispatchEvent(new Event("load")));
    expect(pictures(1)).toEqual(["preview 2560"]);
  });

  it("closing the view cancels the decodes in flight", () => {
    show(2);
    act(() => decoder.asks[0].done(picture()));
    act(() => root.render(<></>));
    expect(decoder.asks.map((a) => a.cancel.mock.calls.length)).toEqual([0, 1]);
  });
});
