// A borderless reference picture floating above every window, with a hover
// toolbar for fit, mirror, grey and see-through display.
import {
  useEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { ArrowsInIcon } from "@phosphor-icons/react/ArrowsIn";
import { CircleHalfIcon } from "@phosphor-icons/react/CircleHalf";
import { FlipHorizontalIcon } from "@phosphor-icons/react/FlipHorizontal";
import { XIcon } from "@phosphor-icons/react/X";
import { closePinWindow, pinInfo, resizePinWindow, setPinOpacity, startPinDrag } from "../../entry/sideHelpers";
import { useTranslate } from "../../i18n";
import { usePinch } from "../../shell/pinch";
import { StagePicture } from "../stage/StagePicture";
import { useStage } from "../stage/useStage";
import {
  actualSize,
  capturePointer,
  backendTookOpacity,
  fitCaption,
  fitZoom,
  gripSize,
  movedPastThreshold,
  orientationTransform,
  pannable,
  pinPictureSize,
  zoomOf,
  zoomTo,
  type Extent,
} from "../stage/zoomModel";
import "../stage/stage.css";

interface Press {
  x: number;
  y: number;
  id: number;
  ox: number;
  oy: number;
  mode: "wait" | "pan" | "drag";
}

export default function PinWindow() {
  const t = useTranslate();
  const [info, setInfo] = useState<Awaited<ReturnType<typeof pinInfo>> | null>(null);
  const [failed, setFailed] = useState(false);
  const [natural, setNatural] = useState<Extent | null>(null);
  const [flip, setFlip] = useState(false);
  const [gray, setGray] = useState(false);
  const [opacity, setOpacity] = useState(100);
  const [pageOpacity, setPageOpacity] = useState(1);
  const [hover, setHover] = useState(false);
  const picture = pinPictureSize(info, natural);
  const stage = useStage((s) => fitZoom(picture, s, true));
  const { ref: stageRef, view, viewRef, setView, size, fromCentre } = stage;
  const fitZ = fitZoom(picture, size, true);
  const zoom = zoomOf(view, fitZ);
  const press = useRef<Press | null>(null);

  useEffect(() => {
    document.documentElement.classList.add("pin-mode");
    let live = true;
    pinInfo().then(
      (r) => {
        if (!live) return;
        setInfo(r);
        document.title = r.name;
      },
      () => void closePinWindow(),
    );
    return () => {
      live = false;
      document.documentElement.classList.remove("pin-mode");
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        void closePinWindow();
      }
    };
    const onBlur = () => setHover(false);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, []);

  // A pinch scales from the zoom at its start, about the point between the fingers.
  const pinchFrom = useRef(1);
  usePinch(stageRef, {
    begin: () => {
      pinchFrom.current = zoomOf(viewRef.current, fitZ);
    },
    change: (scale, x, y) => setView(zoomTo(viewRef.current, fitZ, pinchFrom.current * scale, x, y)),
  });

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const v = viewRef.current;
    capturePointer(e.currentTarget, e.pointerId, true);
    press.current = { x: e.clientX, y: e.clientY, id: e.pointerId, ox: v.ox, oy: v.oy, mode: "wait" };
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p) return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (p.mode === "wait") {
      if (!movedPastThreshold(dx, dy)) return;
      if (pannable(viewRef.current, picture, size)) p.mode = "pan";
      else {
        p.mode = "drag";
        capturePointer(e.currentTarget, p.id, false);
        press.current = null;
        void startPinDrag();
        return;
      }
    }
    if (p.mode === "pan") setView((v) => ({ ...v, ox: p.ox + dx, oy: p.oy + dy }));
  };
  const endPress = () => {
    press.current = null;
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    const v = viewRef.current;
    if (!v.fit) return setView({ ...v, fit: true });
    const p = fromCentre(e.clientX, e.clientY);
    setView(zoomTo(v, fitZ, 1, p.x, p.y));
  };

  const changeOpacity = (n: number) => {
    setOpacity(n);
    setPinOpacity(n / 100).then(
      (answer) => setPageOpacity(backendTookOpacity(answer) ? 1 : n / 100),
      () => setPageOpacity(n / 100),
    );
  };

  // The grip: the start size plus the pointer's movement, once per frame.
  const grip = useRef<{ x: number; y: number; w: number; h: number; frame: number; next: Extent | null } | null>(null);
  const onGripDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    capturePointer(e.currentTarget, e.pointerId, true);
    grip.current = { x: e.screenX, y: e.screenY, w: window.innerWidth, h: window.innerHeight, frame: 0, next: null };
  };
  const onGripMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = grip.current;
    if (!g) return;
    e.stopPropagation();
    g.next = gripSize({ w: g.w, h: g.h }, e.screenX - g.x, e.screenY - g.y);
    if (g.frame) return;
    g.frame = requestAnimationFrame(() => {
      g.frame = 0;
      if (g.next) void resizePinWindow(g.next.w, g.next.h);
    });
  };
  const onGripUp = () => {
    grip.current = null;
  };

  const turn = info?.embedded ? orientationTransform(info.orientation) : { transform: "", swap: false };
  const w = picture.w * zoom;
  const h = picture.h * zoom;
  const drawnW = turn.swap ? h : w;
  const drawnH = turn.swap ? w : h;
  const transform = [turn.transform, flip ? "scaleX(-1)" : ""].filter(Boolean).join(" ");
  const caption = fitCaption(view);
  const dragWindow = (e: ReactPointerEvent) => {
    if (e.button === 0 && e.target === e.currentTarget) void startPinDrag();
  };

  return (
    <div
      className={`pin-frame${hover ? " is-hover" : ""}`}
      style={{ opacity: pageOpacity }}
      data-testid="pin-frame"
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
    >
      <div
        ref={stageRef}
        className="stage pin-stage"
        data-testid="pin-stage"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endPress}
        onPointerCancel={endPress}
        onDoubleClick={onDoubleClick}
      >
        <StagePicture
          src={info?.src}
          failed={failed}
          errorText={t("pin.error")}
          testId="pin-picture"
          drawn={{ w: drawnW, h: drawnH }}
          stage={size}
          view={view}
          shown={natural !== null || info?.embedded === true}
          extraStyle={{
            transform: transform || undefined,
            imageOrientation: info?.embedded ? "none" : undefined,
            filter: gray ? "grayscale(1)" : undefined,
          }}
          onNatural={setNatural}
          onFailed={() => setFailed(true)}
        />
      </div>
      <div className="pin-toolbar" data-testid="pin-toolbar" onPointerDown={dragWindow}>
        <span className="pin-name" onPointerDown={(e) => e.button === 0 && void startPinDrag()}>
          {info?.name}
        </span>
        <button
          type="button"
          className="pin-btn"
          title={t("pin.fit")}
          data-testid="pin-fit"
          onClick={() => setView(view.fit ? actualSize() : { ...view, fit: true })}
        >
          {caption ?? <ArrowsInIcon size={14} />}
        </button>
        <button
          type="button"
          className={`pin-btn${flip ? " is-on" : ""}`}
          title={t("pin.flip")}
          aria-pressed={flip}
          onClick={() => setFlip((f) => !f)}
        >
          <FlipHorizontalIcon size={14} />
        </button>
        <button
          type="button"
          className={`pin-btn${gray ? " is-on" : ""}`}
          title={t("pin.gray")}
          aria-pressed={gray}
          onClick={() => setGray((g) => !g)}
        >
          <CircleHalfIcon size={14} />
        </button>
        <input
          className="pin-opacity"
          type="range"
          min={20}
          max={100}
          step={5}
          value={opacity}
          title={t("pin.opacity", { n: opacity })}
          aria-label={t("pin.opacity", { n: opacity })}
          data-testid="pin-opacity"
          onChange={(e) => changeOpacity(Number(e.currentTarget.value))}
        />
        <button type="button" className="pin-btn" title={t("pin.close")} onClick={() => void closePinWindow()}>
          <XIcon size={14} />
        </button>
      </div>
      <div
        className="pin-grip"
        title={t("pin.resize")}
        data-testid="pin-grip"
        onPointerDown={onGripDown}
        onPointerMove={onGripMove}
        onPointerUp={onGripUp}
        onPointerCancel={onGripUp}
      />
    </div>
  );
}
