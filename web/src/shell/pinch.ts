// A touchpad pinch, as the shell hands it to the page: gesture events whose
// scale counts from the pinch's start, at the point between the fingers.
import { useEffect, useEffectEvent, type RefObject } from "react";

type GestureEvent = Event & { scale?: number; clientX?: number; clientY?: number };

export interface Pinch {
  /** The pinch began; what `change` scales from is read now. */
  begin: () => void;
  /**
   * The scale since the pinch began, and the point between the fingers from
   * the centre of the element listened to (0 on an axis the event leaves out).
   */
  change: (scale: number, x: number, y: number) => void;
}

/** Listens for pinches over `target`; the page itself never zooms with them. */
export function usePinch(target: RefObject<HTMLElement | null>, pinch: Pinch): void {
  const begin = useEffectEvent(() => pinch.begin());
  const change = useEffectEvent((scale: number, x: number, y: number) => pinch.change(scale, x, y));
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
      const r = el.getBoundingClientRect();
      const x = typeof e.clientX === "number" ? e.clientX - (r.left + r.width / 2) : 0;
      const y = typeof e.clientY === "number" ? e.clientY - (r.top + r.height / 2) : 0;
      change(e.scale, x, y);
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
