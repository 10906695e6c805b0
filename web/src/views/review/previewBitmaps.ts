// Large previews decoded by workers, so a zoomed compare keeps its frames:
// an <img> of a 24 MP picture is decoded on the page's main thread when it is
// first drawn, whatever `decode()` did before.
import type { Asked, Decoded } from "./previewDecode.worker";
import { closePicture, type Picture } from "./previewTiles";

interface Waiting {
  worker: Slot;
  done: (picture: Picture) => void;
  failed: (why: string) => void;
}

interface Slot {
  worker: Worker;
  busy: number;
}

// One worker, so the pictures are decoded one after another: on a busy
// machine each decode running beside the page takes CPU time from its main
// thread, and four at once held a zoomed compare's frames for 50-90 ms.
const MOST_WORKERS = 1;

let slots: Slot[] | null = null;
let broken = false;
let nextId = 1;
const waiting = new Map<number, Waiting>();

function post(slot: Slot, message: Asked): void {
  slot.worker.postMessage(message);
}

function settle(reply: Decoded): void {
  const w = waiting.get(reply.id);
  if (!w) {
    if ("picture" in reply) closePicture(reply.picture);
    return;
  }
  waiting.delete(reply.id);
  w.worker.busy -= 1;
  if ("picture" in reply) w.done(reply.picture);
  else w.failed(reply.error);
}

// A worker that cannot start (its script refused) fails what it holds, and
// every later ask goes the <img> way.
function breakAll(why: string): void {
  broken = true;
  for (const [id, w] of [...waiting]) {
    waiting.delete(id);
    w.failed(why);
  }
  for (const s of slots ?? []) s.worker.terminate();
  slots = [];
}

function pool(): Slot[] | null {
  if (broken) return null;
  if (slots) return slots;
  if (typeof Worker !== "function" || typeof createImageBitmap !== "function") {
    broken = true;
    return null;
  }
  const count = Math.max(1, Math.min(MOST_WORKERS, (navigator.hardwareConcurrency || 2) - 1));
  try {
    slots = Array.from({ length: count }, () => {
      const worker = new Worker(new URL("./previewDecode.worker.ts", import.meta.url), { type: "module" });
      worker.onmessage = (e: MessageEvent<Decoded>) => settle(e.data);
      worker.onerror = (e) => breakAll(e.message || "the preview worker did not start");
      return { worker, busy: 0 };
    });
  } catch {
    breakAll("no preview worker");
    return null;
  }
  return slots;
}

/**
 * Decodes the picture at `url` off the main thread; `done` or `failed` is
 * called once, unless the returned cancel comes first (the tiles of a picture
 * that arrives after it are closed). Null when workers cannot decode here:
 * show an <img>.
 */
export function decodePreview(url: string, done: (picture: Picture) => void, failed: (why: string) => void): (() => void) | null {
  const all = pool();
  if (!all || all.length === 0) return null;
  const slot = all.reduce((a, b) => (b.busy < a.busy ? b : a));
  const id = nextId++;
  slot.busy += 1;
  waiting.set(id, { worker: slot, done, failed });
  post(slot, { id, url });
  return () => {
    if (!waiting.has(id)) return;
    // The reply still comes; its tiles are closed then.
    waiting.set(id, { worker: slot, done: closePicture, failed: () => undefined });
    post(slot, { cancel: id });
  };
}
