// Menus and popovers close when a mouse press lands outside them. The press is
// caught before it reaches its target, so the same press can still act there.
import { useEffect, useEffectEvent, type RefObject } from "react";

export function usePressOutside(active: boolean, inside: readonly RefObject<Node | null>[], onOutside: () => void): void {
  const down = useEffectEvent((e: MouseEvent) => {
    const target = e.target;
    if (target instanceof Node && inside.some((r) => r.current?.contains(target))) return;
    onOutside();
  });
  useEffect(() => {
    if (!active) return;
    const listener = (e: MouseEvent) => down(e);
    window.addEventListener("mousedown", listener, true);
    return () => window.removeEventListener("mousedown", listener, true);
  }, [active]);
}
