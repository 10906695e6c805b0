import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref } from "react";
import { CaretLeftIcon } from "@phosphor-icons/react/CaretLeft";
import { CaretRightIcon } from "@phosphor-icons/react/CaretRight";
import type { ItemRow } from "../../../api/generated/commands";
import { mediaUrl, previewUrl, thumbUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import type { UiSettings } from "../../../settings/uiSettings";
import { usePinch } from "../../../shell/pinch";
import { shownTitle } from "../model/inspectorRules";
import type { ViewerHandle } from "./types";
import VideoPlayer, { itemVersion, type VideoHandle } from "./VideoPlayer";
import {
  PIXELATED_FROM,
  isTransparentKind,
  mediaKind,
  neededPreview,
  wheelPager,
  stepScale,
  wheelPixels,
  wheelZoomFactor,
} from "../model/viewMath";
import "./viewer.css";

export interface Props {
  item: ItemRow;
  prev: ItemRow | null;
  next: ItemRow | null;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  settings: UiSettings;
  /** Zoom and video keys of the main window. */
  handleRef?: Ref<ViewerHandle>;
}

interface Zoom {
  z: number;
  ox: number;
  oy: number;
}

const UNZOOMED: Zoom = { z: 1, ox: 0, oy: 0 };
const QL_MAX = 8;

/** Zoom about a point; back at 1 the picture recentres. */
export function quickZoom(cur: Zoom, scale: number, cx: number, cy: number): Zoom {
  const z = Math.min(QL_MAX, Math.max(1, scale));
  if (z === 1) return UNZOOMED;
  const k = z / cur.z;
  return { z, ox: cx - (cx - cur.ox) * k, oy: cy - (cy - cur.oy) * k };
}

function windowBucket(item: ItemRow): number {
  const long = Math.max(window.innerWidth, window.innerHeight) * (window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);
  const itemLong = item.width && item.height ? Math.max(item.width, item.height) : null;
  return neededPreview(long, 1, 1, itemLong);
}

export default function QuickLook(props: Props) {
  const { item, prev, next, onPrev, onNext, onClose, settings } = props;
  const t = useTranslate();
  const frameRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<VideoHandle>(null);
  const [zoom, setZoom] = useState<Zoom>(UNZOOMED);
  const [loadedFor, setLoadedFor] = useState<number | null>(null);
  const kind = mediaKind(item.ext);
  const v = itemVersion(item);

  const [zoomItem, setZoomItem] = useState(item.id);
  if (zoomItem !== item.id) {
    setZoomItem(item.id);
    setZoom(UNZOOMED);
  }

  const live = useRef({ zoom, kind, onPrev, onNext, settings });
  useLayoutEffect(() => {
    live.current = { zoom, kind, onPrev, onNext, settings };
  });

  useImperativeHandle(
    props.handleRef,
    () => ({
      zoom100: () => setZoom(UNZOOMED),
      fit: () => setZoom(UNZOOMED),
      zoomStep: (dir: 1 | -1) => setZoom((z) => quickZoom(z, stepScale(z.z, dir), 0, 0)),
      flip: () => {},
      rotate: () => {},
      videoKey: (e: KeyboardEvent) => videoRef.current?.key(e) ?? false,
    }),
    [],
  );

  useEffect(() => {
    for (const n of [prev, next]) {
      if (n && !mediaKind(n.ext)) new Image().src = previewUrl(n.id, windowBucket(n), itemVersion(n));
    }
  }, [prev, next]);

  useEffect(() => {
    const pager = wheelPager((dir) => (dir > 0 ? live.current.onNext() : live.current.onPrev()));
    const onWheel = (e: WheelEvent) => {
      const frame = frameRef.current;
      if (!frame) return;
      const l = live.current;
      const r = frame.getBoundingClientRect();
      const cx = e.clientX - (r.left + r.width / 2);
      const cy = e.clientY - (r.top + r.height / 2);
      const dy = wheelPixels(e.deltaY, e.deltaMode, r.height);
      const dx = wheelPixels(e.deltaX, e.deltaMode, r.height);
      const mode = l.settings.viewerWheel;
      if (mode === "paging" && !e.ctrlKey && !e.altKey) {
        e.preventDefault();
        pager.push(dx, dy);
        return;
      }
      // Videos and other media keep the wheel for themselves; the page never zooms.
      if (l.kind !== null) {
        if (e.ctrlKey || e.altKey) e.preventDefault();
        return;
      }
      if (e.ctrlKey || e.altKey || mode === "zoom") {
        e.preventDefault();
        setZoom(quickZoom(l.zoom, l.zoom.z * wheelZoomFactor(dy, e.ctrlKey || mode === "zoom"), cx, cy));
        return;
      }
      if (l.zoom.z > 1) {
        e.preventDefault();
        setZoom({ ...l.zoom, ox: l.zoom.ox - dx, oy: l.zoom.oy - dy });
      }
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      window.removeEventListener("wheel", onWheel);
      pager.stop();
    };
  }, []);

  // A pinch zooms pictures from the scale at its start; videos keep theirs.
  const pinchFrom = useRef(1);
  usePinch(frameRef, {
    begin: () => {
      pinchFrom.current = live.current.zoom.z;
    },
    change: (scale, x, y) => {
      const l = live.current;
      if (l.kind === null) setZoom(quickZoom(l.zoom, pinchFrom.current * scale, x, y));
    },
  });

  const checker = settings.viewerTransparency === "show" && isTransparentKind(item.ext);
  const thumb = thumbUrl(item.id, 512, v);
  let body: React.ReactNode;
  if (kind === "video") {
    body = <VideoPlayer key={item.id} item={item} settings={settings} spacePlays={false} handleRef={videoRef} />;
  } else if (kind) {
    body = <img className="ql-img" src={thumb} alt="" draggable={false} />;
  } else {
    const pixelated = settings.viewerRender === "pixelated" && zoom.z >= PIXELATED_FROM;
    body = (
      <img
        key={item.id}
        className={checker ? "ql-img checker" : "ql-img"}
        src={checker ? mediaUrl(item.id, v) : previewUrl(item.id, windowBucket(item), v)}
        alt=""
        draggable={false}
        onLoad={() => setLoadedFor(item.id)}
        style={{
          backgroundImage: checker || loadedFor === item.id ? undefined : `url("${thumb}")`,
          transform: zoom.z === 1 ? undefined : `translate(${zoom.ox}px, ${zoom.oy}px) scale(${zoom.z})`,
          imageRendering: pixelated ? "pixelated" : undefined,
        }}
      />
    );
  }

  return (
    <div
      className="ql-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="ql-frame">
        <div className="ql-head">
          <button type="button" className="viewer-btn" title={t("viewer.prev")} disabled={!prev} onClick={onPrev}>
            <CaretLeftIcon size={16} />
          </button>
          <span className="ql-name">{shownTitle(item)}</span>
          <button type="button" className="viewer-btn" title={t("viewer.next")} disabled={!next} onClick={onNext}>
            <CaretRightIcon size={16} />
          </button>
        </div>
        <div className="ql-stage" ref={frameRef}>
          {body}
        </div>
      </div>
    </div>
  );
}
