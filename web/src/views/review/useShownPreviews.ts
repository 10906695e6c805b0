// Which preview each cell shows, growing towards the one it wants: a
// worker decodes it, or where workers cannot, a hidden <img> that the caller
// draws and reports through `showImg` once the page has decoded it.
import { useCallback, useEffect, useRef, useState } from "react";
import { decodePreview } from "./previewBitmaps";

/** A shown preview: a worker's bitmap, or (bitmap null) an <img> of the URL. */
export interface Shown {
  url: string;
  bitmap: ImageBitmap | null;
}

export interface Want {
  id: number;
  url: string;
}

export function useShownPreviews(wants: readonly Want[]) {
  const [shown, setShown] = useState<Record<number, Shown>>({});
  // The URLs the workers could not decode.
  const [viaImg, setViaImg] = useState<ReadonlySet<string>>(() => new Set());
  const known = useRef({ wants, shown, viaImg });
  useEffect(() => {
    known.current = { wants, shown, viaImg };
  });
  // The decode in flight for each cell; a cell that wants another URL (or is
  // gone) drops its decode.
  const asking = useRef(new Map<number, { url: string; cancel: () => void }>());
  const wantsKey = wants.map((w) => `${w.id} ${w.url}`).join("\n");
  useEffect(() => {
    const live = asking.current;
    const wanted = new Map(known.current.wants.map((w) => [w.id, w.url]));
    for (const [id, ask] of live) {
      if (wanted.get(id) === ask.url) continue;
      ask.cancel();
      live.delete(id);
    }
    const byImg = (url: string) => setViaImg((s) => new Set(s).add(url));
    for (const [id, url] of wanted) {
      if (live.has(id) || known.current.shown[id]?.url === url || known.current.viaImg.has(url)) continue;
      const cancel = decodePreview(
        url,
        (bitmap) => {
          live.delete(id);
          setShown((m) => ({ ...m, [id]: { url, bitmap } }));
        },
        () => {
          live.delete(id);
          byImg(url);
        },
      );
      if (cancel) live.set(id, { url, cancel });
      else byImg(url);
    }
  }, [wantsKey]);
  useEffect(() => {
    const live = asking.current;
    return () => {
      for (const ask of live.values()) ask.cancel();
      live.clear();
    };
  }, []);
  const showImg = useCallback((id: number, url: string) => setShown((m) => ({ ...m, [id]: { url, bitmap: null } })), []);
  return { shown, viaImg, showImg };
}
