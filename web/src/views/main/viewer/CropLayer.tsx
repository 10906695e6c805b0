import { useRef } from "react";
import { useTranslate } from "../../../i18n";
import type { CropRect } from "./cropSave";

export type Handle = "move" | "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";
const HANDLES: Exclude<Handle, "move">[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
export const MIN_CROP_PX = 16;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Moves an edge, a corner or the whole rectangle by a fraction of the image. */
export function dragCrop(r: CropRect, handle: Handle, dx: number, dy: number, minW: number, minH: number): CropRect {
  let [x, y, w, h] = r;
  if (handle === "move") return [clamp(x + dx, 0, 1 - w), clamp(y + dy, 0, 1 - h), w, h];
  if (handle.includes("w")) {
    const nx = clamp(x + dx, 0, x + w - minW);
    w = x + w - nx;
    x = nx;
  }
  if (handle.includes("e")) w = clamp(w + dx, minW, 1 - x);
  if (handle.includes("n")) {
    const ny = clamp(y + dy, 0, y + h - minH);
    h = y + h - ny;
    y = ny;
  }
  if (handle.includes("s")) h = clamp(h + dy, minH, 1 - y);
  return [x, y, w, h];
}

export interface Props {
  /** The picture's box on the stage, in screen pixels. */
  box: { left: number; top: number; w: number; h: number };
  /** The picture's own size, for the size caption. */
  size: { w: number; h: number };
  rect: CropRect;
  onChange: (rect: CropRect) => void;
  onSave: () => void;
}

export default function CropLayer({ box, size, rect, onChange, onSave }: Props) {
  const drag = useRef<{ handle: Handle; x: number; y: number; start: CropRect } | null>(null);
  const [x, y, w, h] = rect;
  const begin = (e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const handle = (e.currentTarget.dataset.handle ?? "move") as Handle;
    e.stopPropagation();
    drag.current = { handle, x: e.clientX, y: e.clientY, start: rect };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || box.w <= 0 || box.h <= 0) return;
    onChange(
      dragCrop(d.start, d.handle, (e.clientX - d.x) / box.w, (e.clientY - d.y) / box.h, MIN_CROP_PX / box.w, MIN_CROP_PX / box.h),
    );
  };
  const end = () => {
    drag.current = null;
  };
  const style = { left: box.left + x * box.w, top: box.top + y * box.h, width: w * box.w, height: h * box.h };
  return (
    <div
      className="crop-rect"
      style={style}
      data-handle="move"
      onPointerDown={begin}
      onPointerMove={move}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={(e) => {
        e.stopPropagation();
        onSave();
      }}
    >
      <div className="crop-guides" />
      {HANDLES.map((hd) => (
        <div
          key={hd}
          className={`crop-handle crop-${hd}`}
          style={{
            left: hd.includes("w") ? 0 : hd.includes("e") ? "100%" : "50%",
            top: hd.includes("n") ? 0 : hd.includes("s") ? "100%" : "50%",
          }}
          data-handle={hd}
          onPointerDown={begin}
          onPointerMove={move}
          onPointerUp={end}
          onPointerCancel={end}
        />
      ))}
      <span className="crop-size">
        {Math.max(1, Math.round(w * size.w))} × {Math.max(1, Math.round(h * size.h))}
      </span>
    </div>
  );
}

export function CropBar({ saving, onCancel, onSave }: { saving: boolean; onCancel: () => void; onSave: () => void }) {
  const t = useTranslate();
  return (
    <div className="viewer-crop-bar">
      <span>{t("viewer.cropNote")}</span>
      <button type="button" className="btn" disabled={saving} onClick={onCancel}>
        {t("viewer.cropCancel")}
      </button>
      <button type="button" className="btn primary" disabled={saving} onClick={onSave}>
        {t("viewer.cropSave")}
      </button>
    </div>
  );
}
