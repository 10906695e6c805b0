// The picture a view shows: the 512 thumbnail at once, then a preview as
// large as the current scale needs, decoded off-screen before it is swapped in.
import { useEffect, useRef, useState } from "react";
import type { ItemRow } from "../../../api/generated/commands";
import { mediaUrl, previewUrl, thumbUrl } from "../../../api/urls";
import { SHARPEN_MS, isTransparentKind, neededPreview, type Extent } from "../model/viewMath";

const FIRST = 512;

interface Shown {
  id: number;
  size: number;
  url: string;
}

const version = (item: ItemRow) => Math.round(item.mtimeMs);
const knownLongSide = (item: ItemRow) => (item.width && item.height ? Math.max(item.width, item.height) : null);

/**
 * Lets a picture element go. WebKit keeps a picture, decoded, for as long as
 * any element holds its source, in the page or not, and an element that left
 * lives on until the next garbage collection; without its source the picture
 * is no one's, and the page's cache may drop it at once.
 */
export function releasePicture(img: HTMLImageElement): void {
  img.onload = null;
  img.onerror = null;
  img.removeAttribute("src");
}

/** For a picture element's ref: its source is cleared when it leaves the page. */
export function releaseOnLeave(img: HTMLImageElement | null): (() => void) | undefined {
  return img ? () => releasePicture(img) : undefined;
}

interface Offscreen {
  decoded: Promise<void>;
  /** Once the shown element holds the picture, or the item was left before it was ready. */
  drop(): void;
}

function decodeOffscreen(url: string): Offscreen {
  const img = new Image();
  img.src = url;
  const decoded =
    typeof img.decode === "function"
      ? img.decode()
      : new Promise<void>((resolve, reject) => {
          img.onload = () => resolve();
          img.onerror = () => reject(new Error("load"));
        });
  return { decoded, drop: () => releasePicture(img) };
}

export function useSharpImage(item: ItemRow, size: Extent, z: number, fit: boolean, isMedia: boolean, showTransparency: boolean, dpr: number) {
  const v = version(item);
  const checker = showTransparency && isTransparentKind(item.ext);
  const [shown, setShown] = useState<Shown>(() => ({ id: item.id, size: FIRST, url: thumbUrl(item.id, FIRST, v) }));
  const current = shown.id === item.id ? shown : { id: item.id, size: FIRST, url: thumbUrl(item.id, FIRST, v) };
  const needed = neededPreview(Math.max(size.w, size.h), z, dpr, knownLongSide(item));

  useEffect(() => {
    if (isMedia || checker || needed <= current.size) return;
    let gone = false;
    let offscreen: Offscreen | null = null;
    const url = previewUrl(item.id, needed, v);
    const timer = setTimeout(
      () => {
        offscreen = decodeOffscreen(url);
        offscreen.decoded.then(
          () => {
            if (gone) return;
            setShown((s) => (s.id === item.id && s.size >= needed ? s : { id: item.id, size: needed, url }));
          },
          () => {},
        );
      },
      fit ? 0 : SHARPEN_MS,
    );
    // After a swap this runs once the shown element has taken the picture
    // (its new source is committed first), so the decode it waited for stays.
    return () => {
      gone = true;
      clearTimeout(timer);
      offscreen?.drop();
    };
  }, [item.id, v, needed, current.size, fit, isMedia, checker]);

  if (checker) return { url: mediaUrl(item.id, v), checker: true };
  return { url: current.url, checker: false };
}

/** The preview of an item at the size the viewer fits it in, as its neighbour asks for it. */
export function fittedPreviewUrl(item: ItemRow, fitZ: number, dpr: number): string {
  const long = knownLongSide(item) ?? 3000;
  return previewUrl(item.id, neededPreview(long, fitZ, dpr, knownLongSide(item)), version(item));
}

/**
 * Warms the cache with the pictures at `urls` (the neighbours' previews and
 * the shown item's own): each is held while it is asked for, so a step onto
 * a neighbour finds its picture loaded, and let go once it is not.
 */
export function useHeldPictures(urls: readonly string[]): void {
  const held = useRef(new Map<string, HTMLImageElement>());
  const key = urls.join("\n");
  useEffect(() => {
    const wanted = new Set(key ? key.split("\n") : []);
    // The new ones first: a picture asked for again is never let go between.
    for (const url of wanted) {
      if (held.current.has(url)) continue;
      const img = new Image();
      img.src = url;
      held.current.set(url, img);
    }
    for (const [url, img] of held.current) {
      if (wanted.has(url)) continue;
      releasePicture(img);
      held.current.delete(url);
    }
  }, [key]);
  useEffect(() => {
    const pictures = held.current;
    return () => {
      for (const img of pictures.values()) releasePicture(img);
      pictures.clear();
    };
  }, []);
}
