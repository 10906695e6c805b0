// Fetches a preview and decodes it on this thread: the page's own decode of a
// 24 MP picture holds its frames for 100-250 ms. A large one is cut into
// tiles here too, so the page never takes in its pixels all at once.
import { tileRects, type Picture, type Rect } from "./previewTiles";

export type Asked = { id: number; url: string } | { cancel: number };
export type Decoded = { id: number; picture: Picture } | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<Asked>) => void) | null;
  postMessage(message: Decoded, transfer?: Transferable[]): void;
};

const fetching = new Map<number, AbortController>();

// Drawn into a canvas of its own, a tile copies its own pixels alone; cut by
// createImageBitmap, each tile copies the whole picture first (2 s for 24).
function cutOne(bitmap: ImageBitmap, r: Rect): Promise<ImageBitmap> {
  const g = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(r.w, r.h).getContext("2d") : null;
  if (!g) return createImageBitmap(bitmap, r.x, r.y, r.w, r.h);
  g.drawImage(bitmap, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
  return Promise.resolve(g.canvas.transferToImageBitmap());
}

async function cut(bitmap: ImageBitmap): Promise<Picture> {
  const { width, height } = bitmap;
  const rects = tileRects(width, height);
  if (rects.length === 1) return { width, height, tiles: [{ ...rects[0], bitmap }] };
  try {
    const tiles = [];
    for (const r of rects) tiles.push({ ...r, bitmap: await cutOne(bitmap, r) });
    return { width, height, tiles };
  } finally {
    bitmap.close();
  }
}

scope.onmessage = (e) => {
  const asked = e.data;
  if ("cancel" in asked) {
    fetching.get(asked.cancel)?.abort();
    return;
  }
  const { id, url } = asked;
  const abort = new AbortController();
  fetching.set(id, abort);
  void (async () => {
    try {
      const answer = await fetch(url, { signal: abort.signal });
      if (!answer.ok) throw new Error(`${answer.status} ${await answer.text()}`);
      const blob = await answer.blob();
      fetching.delete(id);
      const picture = await cut(await createImageBitmap(blob));
      scope.postMessage({ id, picture }, picture.tiles.map((t) => t.bitmap));
    } catch (err) {
      fetching.delete(id);
      scope.postMessage({ id, error: String(err) });
    }
  })();
};
