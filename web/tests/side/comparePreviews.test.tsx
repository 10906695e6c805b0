// The compare cells over a decoder the test answers by hand: a worker's
// bitmap takes over from the thumbnail on a canvas, a decode the zoom has
// outgrown never shows, and a picture the workers cannot decode goes the
// <img> way.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import Compare from "../../src/views/review/Compare";
import { FakeBridge } from "../fakeBridge";

interface Ask {
  url: string;
  done: (b: { width: number; height: number; close(): void }) => void;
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
const bitmap = () => ({ width: 2560, height: 1707, close: vi.fn() });

describe("compare previews", () => {
  let root: Root;
  let container: HTMLElement;
  const transferred: unknown[] = [];
  beforeEach(() => {
    setLanguage("en");
    new FakeBridge().install();
    decoder.asks = [];
    decoder.available = true;
    transferred.length = 0;
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
      () => ({ transferFromImageBitmap: (b: unknown) => transferred.push(b) }) as unknown as ImageBitmapRenderingContext,
    );
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  const show = (n = 2) => act(() => root.render(<Compare items={Array.from({ length: n }, (_, i) => row(i + 1))} onRate={() => {}} onLabel={() => {}} onClose={() => {}} />));
  const cell = (id: number) => container.querySelector<HTMLElement>(`.cmp-cell[data-id="${id}"]`)!;
  const pictures = (id: number) =>
    [...cell(id).querySelectorAll<HTMLElement>(".cmp-img")].map((e) =>
      e instanceof HTMLCanvasElement ? `canvas ${size(e.dataset.src!)} ${e.width}x${e.height}` : `${new URL((e as HTMLImageElement).src).hostname.split(".")[0]} ${size((e as HTMLImageElement).src)}${e.style.visibility ? " hidden" : ""}`,
    );

  it("a cell shows its thumbnail until the worker's bitmap comes, then that bitmap alone on a canvas", () => {
    show();
    expect(decoder.asks.map((a) => size(a.url))).toEqual(["2560", "2560"]);
    expect(pictures(1)).toEqual(["thumb 512"]);
    const b = bitmap();
    act(() => decoder.asks[0].done(b));
    expect(pictures(1)).toEqual(["canvas 2560 2560x1707"]);
    expect(transferred).toEqual([b]);
    expect(pictures(2)).toEqual(["thumb 512"]);
  });

  it("a zoom that settles asks the larger preview, drops the smaller decode, and keeps the shown one until then", () => {
    vi.useFakeTimers();
    show(1);
    act(() => decoder.asks[0].done(bitmap()));
    const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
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
    act(() => decoder.asks[2].done({ width: 6000, height: 4000, close: vi.fn() }));
    expect(pictures(1)).toEqual(["canvas 8192 6000x4000"]);
    // The smaller canvas let its pixels go.
    expect(transferred.at(-2)).toBeNull();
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
