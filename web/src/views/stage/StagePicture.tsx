// The picture both picture windows centre in their stage: drawn at the given
// size, moved by the view's offset unless fitted, kept hidden until it has
// measured itself, and an error text in its place once it failed.
import type { CSSProperties } from "react";
import type { Extent, View } from "./zoomModel";

interface StagePictureProps {
  src: string | undefined;
  failed: boolean;
  errorText: string;
  testId: string;
  /** The size on screen, after zoom and any quarter turn. */
  drawn: Extent;
  stage: Extent;
  view: View;
  shown: boolean;
  /** What the window adds: turns, mirroring, filters. */
  extraStyle?: CSSProperties;
  onNatural: (natural: Extent) => void;
  onFailed: () => void;
}

export function StagePicture(p: StagePictureProps) {
  if (p.failed) return <div className="stage-error">{p.errorText}</div>;
  if (p.src === undefined) return null;
  return (
    <img
      className="stage-picture"
      src={p.src}
      alt=""
      draggable={false}
      data-testid={p.testId}
      style={{
        width: p.drawn.w,
        height: p.drawn.h,
        left: p.stage.w / 2 - p.drawn.w / 2 + (p.view.fit ? 0 : p.view.ox),
        top: p.stage.h / 2 - p.drawn.h / 2 + (p.view.fit ? 0 : p.view.oy),
        ...p.extraStyle,
        visibility: p.shown ? "visible" : "hidden",
      }}
      onLoad={(e) => p.onNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
      onError={p.onFailed}
    />
  );
}
