// The compare cells over a decoder the test answers by hand: a worker's
// bitmap takes over from the thumbnail on a canvas, handed over one a frame
// over the shown preview, a decode the zoom has outgrown never shows, and a
// picture the workers cannot decode goes the <img> way.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import Compare from "../../src/views/review/Compare";
import { FakeBridge } from "../fakeBridge";

interface FakeBitmap {
  width: number;
  height: number;
  close: ReturnType<typeof vi.fn>;
}

interface Ask {
  url: string;
  done: (b: FakeBitmap) => void;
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
const bitmap = (width = 2560, height = 1707): FakeBitmap => ({ width, height, close: vi.fn() });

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
  // A canvas is "arriving" until its bitmap is the cell's own.
  const pictures = (id: number) =>
    [...cell(id).querySelectorAll<HTMLElement>(".cmp-img")].map((e) =>
      e instanceof HTMLCanvasElement
        ? `canvas ${e.dataset.src ? `${size(e.dataset.src)} ${e.width}x${e.height}` : "arriving"}`
        : `${new URL((e as HTMLImageElement).src).hostname.split(".")[0]} ${size((e as HTMLImageElement).src)}${e.style.visibility ? " hidden" : ""}`,
    );
  const landAll = () => {
    for (const a of decoder.asks) act(() => a.done(bitmap()));
    for (let i = 0; i < decoder.asks.length; i++) frame();
  };
  const zoomIn = () => {
    for (let i = 0; i < 5; i++) press("+");
    act(() => void vi.advanceTimersByTime(250));
  };
  const handedPerFrame = (frames: number) => {
    const counts = [];
    for (let i = 0; i < frames; i++) {
      const before = transferred.filter((b) => typeof b === "object").length;
      frame();
      counts.push(transferred.filter((b) => typeof b === "object").length - before);
    }
    return counts;
  };

  it("a cell shows its thumbnail until the worker's bitmap is handed over in a frame, then that bitmap alone on a canvas", () => {
    show();
    expect(decoder.asks.map((a) => size(a.url))).toEqual(["2560", "2560"]);
    expect(pictures(1)).toEqual(["thumb 512"]);
    const b = bitmap();
    act(() => decoder.asks[0].done(b));
    expect(pictures(1)).toEqual(["thumb 512", "canvas arriving"]);
    expect(transferred).toEqual([]);
    frame();
    expect(pictures(1)).toEqual(["canvas 2560 2560x1707"]);
    expect(transferred).toEqual([b]);
    expect(pictures(2)).toEqual(["thumb 512"]);
  });

  it("bitmaps that arrive together are handed over one a frame", () => {
    show(4);
    for (const a of decoder.asks) act(() => a.done(bitmap()));
    expect(handedPerFrame(5)).toEqual([1, 1, 1, 1, 0]);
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

  it("four large previews arriving together take over one a frame, each over its shown preview, which then lets its pixels go emptied small", () => {
    show(4);
    landAll();
    zoomIn();
    const large = decoder.asks.slice(4);
    expect(large.map((a) => size(a.url))).toEqual(["8192", "8192", "8192", "8192"]);
    const bitmaps = large.map(() => bitmap(6000, 4000));
    large.forEach((a, i) => act(() => a.done(bitmaps[i])));
    expect(pictures(1)).toEqual(["canvas 2560 2560x1707", "canvas arriving"]);
    frame();
    expect(pictures(1)).toEqual(["canvas 8192 6000x4000"]);
    expect(pictures(2)).toEqual(["canvas 2560 2560x1707", "canvas arriving"]);
    // The rest one a frame; the four 2560 canvases are emptied in frames of their own.
    const counts = handedPerFrame(12);
    expect(counts.filter((n) => n > 1)).toEqual([]);
    expect(transferred.filter((b) => typeof b === "object")).toEqual([...transferred.slice(0, 4), ...bitmaps]);
    expect([1, 2, 3, 4].map((id) => pictures(id))).toEqual(Array(4).fill(["canvas 8192 6000x4000"]));
    expect(transferred.filter((b) => typeof b === "string")).toEqual(Array(4).fill("emptied at 1x1"));
    expect(bitmaps.every((b) => b.close.mock.calls.length === 0)).toBe(true);
  });

  it("closing the view closes the bitmaps not yet handed over and empties the canvases that were", () => {
    show(4);
    landAll();
    zoomIn();
    const bitmaps = decoder.asks.slice(4).map(() => bitmap(6000, 4000));
    decoder.asks.slice(4).forEach((a, i) => act(() => a.done(bitmaps[i])));
    frame();
    act(() => root.render(<></>));
    act(() => void vi.runAllTimers());
    expect(bitmaps.map((b) => b.close.mock.calls.length)).toEqual([0, 1, 1, 1]);
    expect(transferred.filter((b) => typeof b === "object")).toEqual([...transferred.slice(0, 4), bitmaps[0]]);
    // The 8192 canvas and the three 2560 ones still shown.
    expect(transferred.filter((b) => typeof b === "string")).toEqual(Array(5).fill("emptied at 1x1"));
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
    act(() => decoder.asks[0].done(bitmap()));
    act(() => root.render(<></>));
    expect(decoder.asks.map((a) => a.cancel.mock.calls.length)).toEqual([0, 1]);
  });
});
