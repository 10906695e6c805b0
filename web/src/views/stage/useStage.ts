// The stage both picture windows draw in: its size (followed by a resize
// observer), the view state, and a wheel handler that multiplies the newest
// zoom even when several wheel events arrive before the next drawing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { START_VIEW, wheelFactor, zoomOf, zoomTo, type Extent, type View } from "./zoomModel";

export interface Stage {
  ref: RefObject<HTMLDivElement | null>;
  size: Extent;
  view: View;
  /** The view now, also between drawings. */
  viewRef: RefObject<View>;
  setView: (next: View | ((v: View) => View)) => void;
  /** The point of a client position relative to the stage centre. */
  fromCentre: (clientX: number, clientY: number) => { x: number; y: number };
}

export function useStage(fitZoomOf: (stage: Extent) => number): Stage {
  const ref = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState<Extent>({ w: 0, h: 0 });
  const [view, setViewState] = useState<View>(START_VIEW);
  const viewRef = useRef<View>(START_VIEW);
  const fitRef = useRef(fitZoomOf);
  const sizeRef = useRef(size);
  useLayoutEffect(() => {
    fitRef.current = fitZoomOf;
    sizeRef.current = size;
  });

  const setView = useCallback((next: View | ((v: View) => View)) => {
    const v = typeof next === "function" ? next(viewRef.current) : next;
    viewRef.current = v;
    setViewState(v);
  }, []);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const fromCentre = useCallback((clientX: number, clientY: number) => {
    const r = ref.current?.getBoundingClientRect();
    if (!r) return { x: 0, y: 0 };
    return { x: clientX - r.left - r.width / 2, y: clientY - r.top - r.height / 2 };
  }, []);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const fitZ = fitRef.current(sizeRef.current);
      const v = viewRef.current;
      const p = fromCentre(e.clientX, e.clientY);
      setView(zoomTo(v, fitZ, zoomOf(v, fitZ) * wheelFactor(e, sizeRef.current.h), p.x, p.y));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [fromCentre, setView]);

  return { ref, size, view, viewRef, setView, fromCentre };
}
