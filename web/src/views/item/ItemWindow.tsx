// An item of the library at full resolution in a window of its own.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { closeItemWindow, itemPreviewSrc, itemWindowInfo, type ItemWindowInfo } from "../../entry/sideHelpers";
import {
  ITEM_FULL_PICTURE_MARK,
  ITEM_PICTURE_ASKED_MARK,
  ITEM_PICTURE_LOADED_MARK,
  ITEM_PICTURE_MARK,
  markPainted,
} from "../../entry/startupMarks";
import { useTranslate } from "../../i18n";
import { useStage } from "../stage/useStage";
import { actualSize, capturePointer, fitZoom, itemPictureSize, zoomOf, zoomPercent, zoomTo, type Extent } from "../stage/zoomModel";
import "../stage/stage.css";
import { firstPictureSize } from "./itemPicture";

export default function ItemWindow() {
  const t = useTranslate();
  const [info, setInfo] = useState<ItemWindowInfo | null>(null);
  const [failed, setFailed] = useState(false);
  const [natural, setNatural] = useState<Extent | null>(null);
  // The full picture (the largest preview) takes long to arrive and decode:
  // a preview sized for the window shows first, then gives way to it.
  const [first, setFirst] = useState<{ src: string; shown: boolean; failed: boolean } | null>(null);
  const [full, setFull] = useState<{ img: HTMLImageElement; ready: boolean } | null>(null);
  const picture = itemPictureSize(natural, info?.width ?? null, info?.height ?? null);
  const stage = useStage((s) => fitZoom(picture, s, false));
  const { ref: stageRef, view, viewRef, setView, size, fromCentre } = stage;
  const fitZ = fitZoom(picture, size, false);
  const zoom = zoomOf(view, fitZ);
  const pan = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);

  useEffect(() => {
    let live = true;
    itemWindowInfo().then(
      (i) => {
        if (!live) return;
        performance.mark(ITEM_PICTURE_ASKED_MARK);
        const el = stageRef.current;
        const side = Math.max(el?.clientWidth ?? 0, el?.clientHeight ?? 0) || Math.max(window.screen?.width ?? 0, window.screen?.height ?? 0);
        const size = firstPictureSize(i.width, i.height, side, window.devicePixelRatio);
        setFirst(size === null ? null : { src: itemPreviewSrc(i.id, i.lib, size), shown: false, failed: false });
        setInfo(i);
        document.title = i.name;
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [stageRef]);

  // The full picture is decoded once the first is on screen (or cannot be),
  // so its decoding never holds the first one up; it shows once decoded.
  const firstSettled = first === null || first.shown || first.failed;
  useEffect(() => {
    if (!full || full.ready || !firstSettled) return;
    let live = true;
    const img = full.img;
    const ready = () => {
      if (!live) return;
      setFull((f) => (f && f.img === img ? { ...f, ready: true } : f));
      markPainted(img, ITEM_PICTURE_MARK);
      markPainted(img, ITEM_FULL_PICTURE_MARK);
    };
    if (typeof img.decode === "function") void img.decode().catch(() => undefined).then(ready);
    else ready();
    return () => {
      live = false;
    };
  }, [full, firstSettled]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === "Escape" || (mod && e.key.toLowerCase() === "w")) {
        e.preventDefault();
        void closeItemWindow();
      } else if (!mod && e.key === "0") setView((v) => ({ ...v, fit: true }));
      else if (!mod && e.key === "1") setView(actualSize());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [setView]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || viewRef.current.fit) return;
    capturePointer(e.currentTarget, e.pointerId, true);
    const v = viewRef.current;
    pan.current = { x: e.clientX, y: e.clientY, ox: v.ox, oy: v.oy };
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = pan.current;
    if (!p) return;
    setView((v) => ({ ...v, ox: p.ox + e.clientX - p.x, oy: p.oy + e.clientY - p.y }));
  };
  const endPan = () => {
    pan.current = null;
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    const v = viewRef.current;
    if (!v.fit) return setView({ ...v, fit: true });
    const p = fromCentre(e.clientX, e.clientY);
    setView(zoomTo(v, fitZ, 1, p.x, p.y));
  };

  const w = picture.w * zoom;
  const h = picture.h * zoom;
  const placed = {
    width: w,
    height: h,
    left: size.w / 2 - w / 2 + (view.fit ? 0 : view.ox),
    top: size.h / 2 - h / 2 + (view.fit ? 0 : view.oy),
  };
  return (
    <div
      ref={stageRef}
      className={`stage item-stage${view.fit ? "" : " is-zoomed"}`}
      data-testid="item-stage"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endPan}
      onPointerCancel={endPan}
      onDoubleClick={onDoubleClick}
    >
      {failed ? (
        <div className="stage-error">{t("iw.failed")}</div>
      ) : (
        info && (
          <>
            <img
              className="stage-picture"
              src={info.src}
              alt=""
              draggable={false}
              decoding="async"
              data-testid="item-picture"
              style={{ ...placed, visibility: full?.ready ? "visible" : "hidden" }}
              onLoad={(e) => {
                const img = e.currentTarget;
                performance.mark(ITEM_PICTURE_LOADED_MARK);
                setNatural({ w: img.naturalWidth, h: img.naturalHeight });
                setFull({ img, ready: false });
              }}
              onError={() => setFailed(true)}
            />
            {first && !first.failed && !full?.ready && (
              <img
                className="stage-picture"
                src={first.src}
                alt=""
                draggable={false}
                data-testid="item-first-picture"
                style={{ ...placed, visibility: first.shown ? "visible" : "hidden" }}
                onLoad={(e) => {
                  const img = e.currentTarget;
                  // Only its shape counts: 100 % is the file's pixels either way.
                  setNatural((n) => n ?? { w: img.naturalWidth, h: img.naturalHeight });
                  setFirst((f) => f && { ...f, shown: true });
                  markPainted(img, ITEM_PICTURE_MARK);
                }}
                onError={() => setFirst((f) => f && { ...f, failed: true })}
              />
            )}
          </>
        )
      )}
      {!failed && <div className="stage-zoom" data-testid="item-zoom">{zoomPercent(zoom)}</div>}
    </div>
  );
}
