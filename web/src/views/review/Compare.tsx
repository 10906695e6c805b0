// Two to four photos side by side with one shared zoom and pan.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type MouseEvent as ReactMouseEvent } from "react";
import type { ItemRow } from "../../api/generated/commands";
import { previewUrl, thumbUrl } from "../../api/urls";
import { useTranslate } from "../../i18n";
import { capturePointer } from "../stage/zoomModel";
import RatingStrip from "./RatingStrip";
import { COMPARE_START, compareBucket, compareKey, compareLayout, compareZoom, type LabelColor, type SharedView } from "./reviewModel";
import { devicePixels, titleOf, useReviewKeys } from "./useReviewKeys";
import { useShownPreviews } from "./useShownPreviews";
import { handOver } from "./handOver";
import { tileBox, type Picture } from "./previewTiles";
import "./review.css";

export interface Props {
  items: ItemRow[];
  onRate: (id: number, rating: number) => void;
  onLabel: (id: number, color: LabelColor) => void;
  onClose: () => void;
}

const version = (row: ItemRow) => Math.round(row.mtimeMs);
const noop = () => undefined;

// Where workers cannot decode, a larger preview takes over only once the
// page has decoded it: drawn undecoded, a 24 MP picture would be decoded in
// the frame that first shows it.
function whenDecoded(img: HTMLImageElement, then: () => void): void {
  if (typeof img.decode !== "function") return then();
  void img
    .decode()
    .catch(() => undefined)
    .then(() => {
      if (img.isConnected) then();
    });
}

function give(canvas: HTMLCanvasElement, bitmap: ImageBitmap): void {
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("bitmaprenderer")?.transferFromImageBitmap(bitmap);
}

// A 24 MP picture holds some 100 MB until its canvas is collected. Emptied
// at its own size, a canvas would first be filled with as many blank pixels
// (3-20 ms on the page's main thread).
function letGo(canvas: HTMLCanvasElement): void {
  handOver(canvas.width * canvas.height, () => {
    canvas.width = 1;
    canvas.height = 1;
    canvas.getContext("bitmaprenderer")?.transferFromImageBitmap(null);
  });
}

// Each tile is handed to a canvas of its own once, so its pixels are not
// copied, a few a frame (handOver): taken in at once, a 96 MB picture holds
// the frame that takes it. `onLanded` once all are in. A whole picture fills
// the cell as the thumbnail does; tiles sit in the box the picture would
// fill. The address shows only once the picture is the cell's own, as the
// thumbnail goes.
function PreviewPicture({ url, picture, shown, onLanded }: { url: string; picture: Picture; shown: boolean; onLanded: () => void }) {
  const whole = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const landed = useRef(onLanded);
  useEffect(() => {
    landed.current = onLanded;
  });
  useLayoutEffect(() => {
    const canvasAt = (i: number) => whole.current ?? box.current?.children[i];
    const given: HTMLCanvasElement[] = [];
    let left = picture.tiles.length;
    const pending = picture.tiles.map((tile, i) =>
      handOver(tile.w * tile.h, () => {
        const canvas = canvasAt(i);
        if (canvas instanceof HTMLCanvasElement && tile.bitmap.width > 0) {
          give(canvas, tile.bitmap);
          given.push(canvas);
        } else tile.bitmap.close();
        left -= 1;
        if (left === 0) landed.current();
      }),
    );
    return () => {
      pending.forEach((drop, i) => drop() && picture.tiles[i].bitmap.close());
      given.forEach(letGo);
    };
  }, [picture]);
  const src = shown ? url : undefined;
  if (picture.tiles.length === 1) return <canvas ref={whole} className="cmp-img" data-src={src} />;
  const { width: w, height: h } = picture;
  const size = { width: `min(100cqw, 100cqh * ${w / h})`, height: `min(100cqh, 100cqw * ${h / w})` };
  return (
    <div ref={box} className="cmp-tiles" data-src={src} style={size}>
      {picture.tiles.map((t, i) => (
        <canvas key={i} className="cmp-tile" style={tileBox(t, picture)} />
      ))}
    </div>
  );
}

export default function Compare({ items, onRate, onLabel, onClose }: Props) {
  const t = useTranslate();
  const [active, setActive] = useState(0);
  const [view, setView] = useState<SharedView>(COMPARE_START);
  const viewRef = useRef(view);
  const pan = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
  const layout = compareLayout(items.length);
  const change = (next: SharedView) => {
    viewRef.current = next;
    setView(next);
  };

  useReviewKeys(compareKey, (k) => {
    const row = items[active];
    if (k.kind === "close") onClose();
    else if (k.kind === "zoom") change(compareZoom(viewRef.current, viewRef.current.z * k.factor, 0, 0));
    else if (k.kind === "move") setActive((a) => Math.min(items.length - 1, Math.max(0, a + k.by)));
    else if (k.kind === "rate" && row) onRate(row.id, k.rating);
    else if (k.kind === "label" && row) onLabel(row.id, k.color);
  });

  const cellPoint = (e: { clientX: number; clientY: number; currentTarget: Element }) => {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - r.left - r.width / 2, y: e.clientY - r.top - r.height / 2 };
  };
  const onPointerDown = (i: number) => (e: ReactPointerEvent<HTMLDivElement>) => {
    setActive(i);
    if (e.button !== 0 || viewRef.current.z <= 1) return;
    capturePointer(e.currentTarget, e.pointerId, true);
    pan.current = { x: e.clientX, y: e.clientY, ox: viewRef.current.ox, oy: viewRef.current.oy };
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = pan.current;
    if (!p) return;
    change({ ...viewRef.current, ox: p.ox + e.clientX - p.x, oy: p.oy + e.clientY - p.y });
  };
  const endPan = () => {
    pan.current = null;
  };
  const onDoubleClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const p = cellPoint(e);
    change(viewRef.current.z > 1 ? COMPARE_START : compareZoom(viewRef.current, 2, p.x, p.y));
  };

  const gridRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = gridRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const v = viewRef.current;
      const cell = (e.target as Element).closest(".cmp-cell");
      if (e.altKey || e.ctrlKey) {
        const r = (cell ?? el).getBoundingClientRect();
        const p = { x: e.clientX - r.left - r.width / 2, y: e.clientY - r.top - r.height / 2 };
        change(compareZoom(v, v.z * Math.exp(-e.deltaY * 0.01), p.x, p.y));
      } else if (v.z > 1) change({ ...v, ox: v.ox - e.deltaX, oy: v.oy - e.deltaY });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  // The preview size follows the zoom once it settles, only ever upwards, and
  // the shown preview stays until the larger one has decoded.
  const dpr = devicePixels();
  const [settledZ, setSettledZ] = useState(1);
  useEffect(() => {
    const timer = setTimeout(() => setSettledZ((z) => Math.max(z, view.z)), 200);
    return () => clearTimeout(timer);
  }, [view.z]);
  const wants = items.map((row) => ({ id: row.id, url: previewUrl(row.id, compareBucket(row, settledZ, dpr), version(row)) }));
  const { shown, arriving, viaImg, showImg, landed } = useShownPreviews(wants);
  const transform = `translate(${view.ox}px, ${view.oy}px) scale(${view.z})`;
  return (
    <div className="rv-overlay cmp" role="dialog" aria-label={t("cmp.aria")} data-testid="compare">
      <div className="rv-bar">
        <button type="button" className="rv-btn" title="Esc" onClick={onClose}>
          {t("cull.exit")}
        </button>
        <span className="rv-title" data-testid="compare-title">
          {t("cmp.title", { n: items.length, pct: Math.round(view.z * 100) })}
        </span>
        <button type="button" className="rv-btn" onClick={() => change(compareZoom(view, view.z / 1.5, 0, 0))}>
          −
        </button>
        <button type="button" className="rv-btn" title={t("cmp.fitTip")} onClick={() => change(COMPARE_START)}>
          {t("cmp.fit")}
        </button>
        <button type="button" className="rv-btn" onClick={() => change(compareZoom(view, view.z * 1.5, 0, 0))}>
          +
        </button>
      </div>
      <div
        ref={gridRef}
        className="cmp-grid"
        data-testid="compare-grid"
        data-cols={layout.cols}
        data-rows={layout.rows}
        style={{ gridTemplateColumns: `repeat(${layout.cols}, 1fr)`, gridTemplateRows: `repeat(${layout.rows}, 1fr)` }}
      >
        {items.map((row, i) => (
          <div key={row.id} className={`cmp-cell${i === active ? " is-active" : ""}`} data-id={row.id}>
            <div
              className="cmp-stage"
              onPointerDown={onPointerDown(i)}
              onPointerMove={onPointerMove}
              onPointerUp={endPan}
              onPointerCancel={endPan}
              onDoubleClick={onDoubleClick}
            >
              <div className="cmp-pictures" style={{ transform }}>
                {(() => {
                  const want = wants[i].url;
                  const now = shown[row.id];
                  const next = arriving[row.id];
                  // Keyed by address, so the preview that has decoded stays the
                  // same element when it takes over, and is not decoded again.
                  return [
                    now ? null : (
                      <img key="thumb" className="cmp-img" src={thumbUrl(row.id, 512, version(row))} alt="" draggable={false} decoding="async" />
                    ),
                    !now ? null : now.picture ? (
                      <PreviewPicture key={now.url} url={now.url} picture={now.picture} shown onLanded={noop} />
                    ) : (
                      <img key={now.url} className="cmp-img" src={now.url} alt="" draggable={false} decoding="async" />
                    ),
                    !next ? null : (
                      <PreviewPicture key={next.url} url={next.url} picture={next.picture} shown={false} onLanded={() => landed(row.id, next.url)} />
                    ),
                    want === now?.url || !viaImg.has(want) ? null : (
                      <img
                        key={want}
                        className="cmp-img"
                        src={want}
                        alt=""
                        draggable={false}
                        decoding="async"
                        style={{ visibility: "hidden" }}
                        onLoad={(e) => whenDecoded(e.currentTarget, () => showImg(row.id, want))}
                      />
                    ),
                  ];
                })()}
              </div>
            </div>
            <div className="cmp-caption">
              <span className="cmp-name">
                {i + 1}. {titleOf(row)}
              </span>
              <RatingStrip
                rating={row.rating}
                label={row.label ?? null}
                onRate={(n) => onRate(row.id, n)}
                onLabel={(color) => onLabel(row.id, color)}
              />
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
