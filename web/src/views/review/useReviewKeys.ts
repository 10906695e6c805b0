// Review views take every key press before the rest of the window does.
import { useEffect, useRef } from "react";
import type { ReviewKey } from "./reviewModel";

export function useReviewKeys(decide: (e: KeyboardEvent) => ReviewKey, act: (k: ReviewKey) => void): void {
  const latest = useRef({ decide, act });
  useEffect(() => {
    latest.current = { decide, act };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.closest?.("input, select, textarea")) return;
      const k = latest.current.decide(e);
      if (k.kind === "pass") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (k.kind !== "swallow") latest.current.act(k);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}

export const titleOf = (row: { title?: string | null; name: string }): string =>
  row.title && row.title.trim() ? row.title : row.name;

export const devicePixels = (): number =>
  typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
