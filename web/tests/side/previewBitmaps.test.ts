// The preview decoders' pool: which worker gets a picture, what a cancel
// does to a bitmap that still arrives, and the way back to <img> when a
// worker cannot start; the frames bitmaps are handed over in.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Asked, Decoded } from "../../src/views/review/previewDecode.worker";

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
    for (const id of w.asked().slice(0, 2)) w.reply({ id, bitmap: bitmap().bitmap });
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

  it("a cancelled decode tells its worker and closes the bitmap that still comes", async () => {
    const decodePreview = await load();
    const done = vi.fn();
    const cancel = decodePreview("preview://localhost/a", done, vi.fn())!;
    const w = FakeWorker.made.find((x) => x.posted.length > 0)!;
    const [id] = w.asked();
    cancel();
    expect(w.posted).toContainEqual({ cancel: id });
    const late = bitmap();
    w.reply({ id, bitmap: late.bitmap });
    expect(done).not.toHaveBeenCalled();
    expect(late.close).toHaveBeenCalled();
    // A reply nobody waits for at all is closed too.
    const stray = bitmap();
    w.reply({ id: 999, bitmap: stray.bitmap });
    expect(stray.close).toHaveBeenCalled();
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
