// Which preview each cell shows, growing towards the one it wants: a
// worker decodes it, or where workers cannot, a hidden <img> that the caller
// draws and reports through `showImg` once the page has decoded it. A
// decoded picture arrives over the shown one and takes its place once the
// caller has handed all its tiles to the page (`landed`).
import { useCallback, useEffect, useRef, useState } from "react";
import { decodePreview } from "./previewBitmaps";
import type { Picture } from "./previewTiles";

/** A shown preview: a worker's picture, or (picture null) an <img> of the URL. */
export interface Shown {
  url: string;
  picture: Picture | null;
}

export interface Arriving {
  url: string;
  picture: Picture;
}

export interface Want {
  id: number;
  url: string;
}

export function useShownPreviews(wants: readonly Want[]) {
  // One state, so a picture that lands leaves `arriving` as it enters `shown`.
  const [{ shown, arriving }, setCells] = useState<{ shown: Record<number, Shown>; arriving: Record<number, Arriving> }>({
    shown: {},
    arriving: {},
  });
  // The URLs the workers could not decode.
  const [viaImg, setViaImg] = useState<ReadonlySet<string>>(() => new Set());
  const known = useRef({ wants, shown, arriving, viaImg });
  useEffect(() => {
    known.current = { wants, shown, arriving, viaImg };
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
      const k = known.current;
      if (live.has(id) || k.shown[id]?.url === url || k.arriving[id]?.url === url || k.viaImg.has(url)) continue;
      const cancel = decodePreview(
        url,
        (picture) => {
          live.delete(id);
          setCells((c) => ({ ...c, arriving: { ...c.arriving, [id]: { url, picture } } }));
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
  const showImg = useCallback((id: number, url: string) => setCells((c) => ({ ...c, shown: { ...c.shown, [id]: { url, picture: null } } })), []);
  const landed = useCallback(
    (id: number, url: string) =>
      setCells((c) => {
        const now = c.arriving[id];
        if (now?.url !== url) return c;
        const rest = { ...c.arriving };
        delete rest[id];
        return { shown: { ...c.shown, [id]: now }, arriving: rest };
      }),
    [],
  );
  return { shown, arriving, viaImg, showImg, landed };
}
