// An item of the library at full resolution in a window of its own.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { closeItemWindow, itemWindowInfo, type ItemWindowInfo } from "../../entry/sideHelpers";
import { useTranslate } from "../../i18n";
import { StagePicture } from "../stage/StagePicture";
import { useStage } from "../stage/useStage";
import { actualSize, capturePointer, fitZoom, itemPictureSize, zoomOf, zoomPercent, zoomTo, type Size } from "../stage/zoomModel";
import "../stage/stage.css";

export default function ItemWindow() {
  const t = useTranslate();
  const [info, setInfo] = useState<ItemWindowInfo | null>(null);
  const [failed, setFailed] = useState(false);
  const [natural, setNatural] = useState<Size | null>(null);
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
        setInfo(i);
        document.title = i.name;
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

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
      <StagePicture
        src={info?.src}
        failed={failed}
        errorText={t("iw.failed")}
        testId="item-picture"
        drawn={{ w, h }}
        stage={size}
        view={view}
        shown={natural !== null}
        onNatural={setNatural}
        onFailed={() => setFailed(true)}
      />
      {!failed && <div className="stage-zoom" data-testid="item-zoom">{zoomPercent(zoom)}</div>}
    </div>
  );
}
