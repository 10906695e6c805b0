// The picture a view shows: the 512 thumbnail at once, then a preview as
// large as the current scale needs, decoded off-screen before it is swapped in.
import { useEffect, useState } from "react";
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

function decodeOffscreen(url: string): Promise<void> {
  const img = new Image();
  img.src = url;
  return typeof img.decode === "function"
    ? img.decode()
    : new Promise((resolve, reject) => {
        img.onload = () => resolve();
        img.onerror = () => reject(new Error("load"));
      });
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
    const url = previewUrl(item.id, needed, v);
    const timer = setTimeout(
      () => {
        decodeOffscreen(url).then(
          () => {
            if (gone) return;
            setShown((s) => (s.id === item.id && s.size >= needed ? s : { id: item.id, size: needed, url }));
          },
          () => {},
        );
      },
      fit ? 0 : SHARPEN_MS,
    );
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [item.id, v, needed, current.size, fit, isMedia, checker]);

  if (checker) return { url: mediaUrl(item.id, v), checker: true };
  return { url: current.url, checker: false };
}

/** Warms the cache with a neighbour's preview at its fitted size. */
export function prefetchNeighbour(item: ItemRow, fitZ: number, dpr: number): void {
  const long = knownLongSide(item) ?? 3000;
  const img = new Image();
  img.src = previewUrl(item.id, neededPreview(long, fitZ, dpr, knownLongSide(item)), version(item));
}
