// The preview decoders' pool: which worker gets a picture, what a cancel
// does to a picture that still arrives, and the way back to <img> when a
// worker cannot start; how a large picture is cut into tiles, and the
// frames they are handed over in.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Asked, Decoded } from "../../src/views/review/previewDecode.worker";
import { tileBox, tileRects } from "../../src/views/review/previewTiles";

class FakeWorker {
  static made: FakeWorker[] = [];
  posted: Asked[] = [];
  terminated = false;
  onmessage: ((e: MessageEvent<Decoded>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  constructor(
    readonly url: URL | string,
    readonly options?: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
  }
  postMessage(m: Asked) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  reply(d: Decoded) {
    this.onmessage?.({ data: d } as MessageEvent<Decoded>);
  }
  asked(): number[] {
    return this.posted.flatMap((m) => ("url" in m ? [m.id] : []));
  }
}

const bitmap = () => {
  const close = vi.fn();
  return { bitmap: { width: 6000, height: 4000, close } as unknown as ImageBitmap, close };
};
// A decoded picture of `n` tiles, and each tile's close.
const picture = (n = 1) => {
  const parts = Array.from({ length: n }, bitmap);
  return {
    picture: { width: 6000, height: 4000 * n, tiles: parts.map((p, i) => ({ x: 0, y: 4000 * i, w: 6000, h: 4000, bitmap: p.bitmap })) },
    closes: parts.map((p) => p.close),
  };
};

async function load(cores = 8) {
  vi.resetModules();
  FakeWorker.made = [];
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("createImageBitmap", () => Promise.reject(new Error("not here")));
  vi.stubGlobal("navigator", { ...navigator, hardwareConcurrency: cores });
  return (await import("../../src/views/review/previewBitmaps")).decodePreview;
}

describe("preview decoders", () => {
  beforeEach(() => vi.unstubAllGlobals());
  afterEach(() => vi.unstubAllGlobals());

  it("start one module worker, whatever the cores, which is given every picture in turn", async () => {
    const decodePreview = await load(16);
    const done = vi.fn();
    for (const u of ["a", "b", "c", "d", "e"]) expect(decodePreview(`preview://localhost/${u}`, done, vi.fn())).not.toBeNull();
    expect(FakeWorker.made.length).toBe(1);
    const [w] = FakeWorker.made;
    expect(w.options?.type).toBe("module");
    expect(w.posted.map((m) => ("url" in m ? m.url : m))).toEqual(["a", "b", "c", "d", "e"].map((u) => `preview://localhost/${u}`));
    for (const id of w.asked().slice(0, 2)) w.reply({ id, picture: picture().picture });
    expect(done).toHaveBeenCalledTimes(2);
    decodePreview("preview://localhost/f", done, vi.fn());
    expect(FakeWorker.made.length).toBe(1);
    expect(w.asked().length).toBe(6);
  });

  it("on two cores, one worker", async () => {
    const decodePreview = await load(2);
    decodePreview("preview://localhost/a", vi.fn(), vi.fn());
    expect(FakeWorker.made.length).toBe(1);
  });

  it("a cancelled decode tells its worker and closes every tile of the picture that still comes", async () => {
    const decodePreview = await load();
    const done = vi.fn();
    const cancel = decodePreview("preview://localhost/a", done, vi.fn())!;
    const w = FakeWorker.made.find((x) => x.posted.length > 0)!;
    const [id] = w.asked();
    cancel();
    expect(w.posted).toContainEqual({ cancel: id });
    const late = picture(3);
    w.reply({ id, picture: late.picture });
    expect(done).not.toHaveBeenCalled();
    late.closes.forEach((close) => expect(close).toHaveBeenCalledTimes(1));
    // A reply nobody waits for at all is closed too.
    const stray = picture(2);
    w.reply({ id: 999, picture: stray.picture });
    stray.closes.forEach((close) => expect(close).toHaveBeenCalledTimes(1));
  });

  it("a worker's error fails that picture alone", async () => {
    const decodePreview = await load();
    const failed = vi.fn();
    decodePreview("preview://localhost/a", vi.fn(), failed);
    const w = FakeWorker.made.find((x) => x.posted.length > 0)!;
    w.reply({ id: w.asked()[0], error: "TypeError: Load failed" });
    expect(failed).toHaveBeenCalledWith("TypeError: Load failed");
    expect(decodePreview("preview://localhost/b", vi.fn(), vi.fn())).not.toBeNull();
  });

  it("a worker that cannot start fails what every worker holds, and later asks get no decoder", async () => {
    const decodePreview = await load();
    const failed = vi.fn();
    decodePreview("preview://localhost/a", vi.fn(), failed);
    decodePreview("preview://localhost/b", vi.fn(), failed);
    FakeWorker.made[0].onerror?.({ message: "refused" } as ErrorEvent);
    expect(failed.mock.calls).toEqual([["refused"], ["refused"]]);
    expect(FakeWorker.made.every((w) => w.terminated)).toBe(true);
    expect(decodePreview("preview://localhost/c", vi.fn(), vi.fn())).toBeNull();
  });

  it("without workers there is no decoder", async () => {
    vi.resetModules();
    vi.stubGlobal("Worker", undefined);
    const { decodePreview } = await import("../../src/views/review/previewBitmaps");
    expect(decodePreview("preview://localhost/a", vi.fn(), vi.fn())).toBeNull();
  });
});

describe("preview tiles", () => {
  // How many tiles' cores (the rect without its reach into the next) cover each pixel.
  const coverage = (width: number, height: number, size: number, overlap: number) => {
    const counts = new Array<number>(width * height).fill(0);
    for (const r of tileRects(width, height, size, overlap, 0)) {
      expect(r.x + r.w).toBeLessThanOrEqual(width);
      expect(r.y + r.h).toBeLessThanOrEqual(height);
      // The reach is the overlap, cut at the picture's edge.
      expect(r.w).toBe(Math.min(size + overlap, width - r.x));
      expect(r.h).toBe(Math.min(size + overlap, height - r.y));
      for (let y = r.y; y < Math.min(r.y + size, height); y++) for (let x = r.x; x < Math.min(r.x + size, width); x++) counts[y * width + x] += 1;
    }
    return counts;
  };

  it.each([
    [10, 7, 4, 1],
    [8, 8, 4, 0],
    [9, 3, 4, 2],
    [1, 13, 4, 2],
    [301, 203, 64, 2],
  ])("the tiles of %i × %i (size %i, overlap %i) cover every pixel exactly once", (w, h, size, overlap) => {
    expect(coverage(w, h, size, overlap).every((c) => c === 1)).toBe(true);
  });

  it("without overlap the tiles themselves cover the picture exactly", () => {
    const counts = new Array<number>(11 * 5).fill(0);
    for (const r of tileRects(11, 5, 3, 0, 0)) for (let y = r.y; y < r.y + r.h; y++) for (let x = r.x; x < r.x + r.w; x++) counts[y * 11 + x] += 1;
    expect(counts.every((c) => c === 1)).toBe(true);
  });

  it.each([
    [6000, 4000, 24],
    [4096, 2731, 12],
    [2560, 1707, 1],
    [1707, 2560, 1],
    [2561, 100, 3],
    [0, 4000, 0],
  ])("a %i × %i preview is cut into %i tiles", (w, h, n) => {
    const rects = tileRects(w, h);
    expect(rects.length).toBe(n);
    if (n === 1) expect(rects[0]).toEqual({ x: 0, y: 0, w, h });
  });

  it("a tile's place in its picture's box is its rect in percent of the picture", () => {
    const box = tileBox({ x: 1024, y: 3072, w: 1026, h: 928 }, { width: 4096, height: 4000 });
    expect(Object.values(box).map((v) => Number(v.replace("%", "")))).toEqual([25, 76.8, 25.048828125, expect.closeTo(23.2, 9)]);
  });

  // The worker over a stubbed fetch and decoder: what it posts, what it transfers, what it closes.
  async function decodeInWorker(width: number, height: number, offscreen = false) {
    vi.resetModules();
    const posted: { message: Decoded; transfer: unknown[] }[] = [];
    const full = { width, height, close: vi.fn() };
    const cuts: number[][] = [];
    const scope = { onmessage: null as ((e: MessageEvent<Asked>) => void) | null, postMessage: (message: Decoded, transfer: unknown[] = []) => posted.push({ message, transfer }) };
    vi.stubGlobal("self", scope);
    const blob = { jpeg: true };
    vi.stubGlobal("fetch", () => Promise.resolve({ ok: true, blob: () => Promise.resolve(blob) }));
    vi.stubGlobal("createImageBitmap", (source: unknown, ...rect: number[]) => {
      if (source === blob) return Promise.resolve(full);
      cuts.push(rect);
      return Promise.resolve({ width: rect[2], height: rect[3], close: vi.fn() });
    });
    // Where the worker has canvases, each tile is drawn from its part of the picture.
    class FakeOffscreen {
      constructor(
        readonly width: number,
        readonly height: number,
      ) {}
      getContext() {
        return { canvas: this, drawImage: (src: unknown, ...rect: number[]) => src === full && cuts.push(rect.slice(0, 4)) };
      }
      transferToImageBitmap() {
        return { width: this.width, height: this.height, close: vi.fn() };
      }
    }
    vi.stubGlobal("OffscreenCanvas", offscreen ? FakeOffscreen : undefined);
    await import("../../src/views/review/previewDecode.worker");
    scope.onmessage?.({ data: { id: 7, url: "preview://localhost/1?s=8192" } } as MessageEvent<Asked>);
    await vi.waitFor(() => expect(posted.length).toBe(1));
    return { reply: posted[0], full, cuts };
  }

  it.each([
    ["createImageBitmap", false],
    ["a canvas of its own", true],
  ])("the worker cuts a large picture into its tiles (each by %s), hands them all over and closes the whole", async (_, offscreen) => {
    const { reply, full, cuts } = await decodeInWorker(6000, 4000, offscreen);
    if (!("picture" in reply.message)) throw new Error(JSON.stringify(reply.message));
    const { picture } = reply.message;
    expect([picture.width, picture.height]).toEqual([6000, 4000]);
    expect(picture.tiles.map(({ x, y, w, h }) => ({ x, y, w, h }))).toEqual(tileRects(6000, 4000));
    expect(picture.tiles.map((t) => [t.bitmap.width, t.bitmap.height])).toEqual(tileRects(6000, 4000).map((r) => [r.w, r.h]));
    expect(cuts).toEqual(tileRects(6000, 4000).map((r) => [r.x, r.y, r.w, r.h]));
    expect(reply.transfer).toEqual(picture.tiles.map((t) => t.bitmap));
    expect(full.close).toHaveBeenCalledTimes(1);
  });

  it("the worker hands a window-sized picture over whole, uncopied", async () => {
    const { reply, full, cuts } = await decodeInWorker(2560, 1707);
    if (!("picture" in reply.message)) throw new Error(JSON.stringify(reply.message));
    expect(reply.message.picture.tiles).toEqual([{ x: 0, y: 0, w: 2560, h: 1707, bitmap: full }]);
    expect(reply.transfer).toEqual([full]);
    expect(cuts).toEqual([]);
    expect(full.close).not.toHaveBeenCalled();
  });
});

describe("hand-over", () => {
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());
  const frame = () => vi.advanceTimersToNextFrame();

  it("runs steps in order, as many a frame as the pixel budget holds, a larger one alone", async () => {
    const { handOver, PIXELS_PER_FRAME } = await import("../../src/views/review/handOver");
    const ran: string[] = [];
    const quarter = PIXELS_PER_FRAME / 4;
    for (const name of ["a", "b", "c", "d", "e"]) handOver(quarter, () => ran.push(name));
    handOver(PIXELS_PER_FRAME * 2, () => ran.push("big"));
    handOver(quarter, () => ran.push("f"));
    expect(ran).toEqual([]);
    const frames: string[][] = [];
    for (let i = 0; i < 4; i++) {
      const before = ran.length;
      frame();
      frames.push(ran.slice(before));
    }
    expect(frames).toEqual([["a", "b", "c", "d"], ["e"], ["big"], ["f"]]);
  });

  it("a step dropped before its frame never runs; dropping one that ran says so", async () => {
    const { handOver } = await import("../../src/views/review/handOver");
    const ran: string[] = [];
    const first = handOver(1, () => ran.push("first"));
    const second = handOver(1, () => ran.push("second"));
    expect(second()).toBe(true);
    frame();
    expect(ran).toEqual(["first"]);
    expect(first()).toBe(false);
    // A step asked later still gets a frame of its own.
    handOver(1, () => ran.push("third"));
    frame();
    expect(ran).toEqual(["first", "third"]);
  });
});
