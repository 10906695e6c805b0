// A touchpad pinch, as the web view reports it: a gesture whose scale counts
// from its start, at a point of the page.
import { useEffect, useEffectEvent, type RefObject } from "react";

type GestureEvent = Event & { scale?: number; clientX?: number; clientY?: number };

export interface Pinch {
  /** The pinch began; what `change` scales from is read now. */
  begin: () => void;
  /** The scale since the pinch began, and the point between the fingers in page coordinates. */
  change: (scale: number, x: number | null, y: number | null) => void;
}

/** Listens for pinches over `target`; the page itself never zooms with them. */
export function usePinch(target: RefObject<HTMLElement | null>, pinch: Pinch): void {
  const begin = useEffectEvent(() => pinch.begin());
  const change = useEffectEvent((scale: number, x: number | null, y: number | null) => pinch.change(scale, x, y));
  useEffect(() => {
    const el = target.current;
    if (!el) return;
    let on = false;
    const start = (e: Event) => {
      e.preventDefault();
      on = true;
      begin();
    };
    const moved = (event: Event) => {
      const e = event as GestureEvent;
      e.preventDefault();
      if (!on || typeof e.scale !== "number" || !Number.isFinite(e.scale) || e.scale <= 0) return;
      change(e.scale, typeof e.clientX === "number" ? e.clientX : null, typeof e.clientY === "number" ? e.clientY : null);
    };
    const end = (e: Event) => {
      e.preventDefault();
      on = false;
    };
    el.addEventListener("gesturestart", start);
    el.addEventListener("gesturechange", moved);
    el.addEventListener("gestureend", end);
    return () => {
      el.removeEventListener("gesturestart", start);
      el.removeEventListener("gesturechange", moved);
      el.removeEventListener("gestureend", end);
    };
  }, [target]);
}
