// While locked, keys, clipboard, wheel and context menu reach nothing but the
// lock screen, and only the lock screen keeps their default action (so the
// password can be typed).
const GUARDED = ["keydown", "keyup", "keypress", "paste", "copy", "cut", "wheel", "contextmenu"] as const;

export function installInputGuard(
  target: Window,
  isLocked: () => boolean,
  layer: () => Element | null,
): () => void {
  const handler = (e: Event) => {
    if (!isLocked()) return;
    e.stopImmediatePropagation();
    const el = layer();
    const inside = el !== null && e.target instanceof Node && el.contains(e.target);
    if (!inside) e.preventDefault();
  };
  for (const type of GUARDED) target.addEventListener(type, handler, { capture: true, passive: false });
  return () => {
    for (const type of GUARDED) target.removeEventListener(type, handler, { capture: true });
  };
}
