// The inspector's plugin slots: empty boxes over which the back end lays each
// plugin's own native view. The box tells the back end where it is, and hides
// the view while the box is scrolled away or something (a menu) covers it.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { setInspectorPluginBounds, type PluginBounds, type PluginInfo } from "../../../api/plugins";
import { slotHeight } from "../model/pluginModel";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const HIDDEN: PluginBounds = { x: 0, y: 0, w: 0, h: 0, visible: false };
export const MIN_VISIBLE = 8;
const FX = [0.02, 0.35, 0.65, 0.98];
const FY = [0.03, 0.5, 0.97];

/**
 * Where the native view goes: the slot cut to the clip; hidden when the cut is
 * under 8 pixels either way or when `covered` says some probe point is covered.
 */
export function slotBounds(slot: Rect, clip: Rect, covered: (x: number, y: number) => boolean): PluginBounds {
  const left = Math.max(slot.left, clip.left);
  const top = Math.max(slot.top, clip.top);
  const right = Math.min(slot.left + slot.width, clip.left + clip.width);
  const bottom = Math.min(slot.top + slot.height, clip.top + clip.height);
  const w = right - left;
  const h = bottom - top;
  if (!(w >= MIN_VISIBLE && h >= MIN_VISIBLE)) return HIDDEN;
  for (const fy of FY) for (const fx of FX) if (covered(left + w * fx, top + h * fy)) return HIDDEN;
  const x = Math.round(left);
  const y = Math.round(top);
  return { x, y, w: Math.round(right) - x, h: Math.round(bottom) - y, visible: true };
}

export const sameBounds = (a: PluginBounds | null, b: PluginBounds): boolean =>
  !!a && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h && a.visible === b.visible;

export type BoundsSender = (pluginId: string, bounds: PluginBounds) => Promise<unknown>;

// Sends for one plugin go one after another, so they arrive in order.
const queues = new Map<string, Promise<unknown>>();
function sendInOrder(send: BoundsSender, id: string, b: PluginBounds): void {
  const next = (queues.get(id) ?? Promise.resolve()).then(() => send(id, b).catch(() => {}));
  queues.set(id, next);
  void next.then(() => {
    if (queues.get(id) === next) queues.delete(id);
  });
}

function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function Slot({ plugin, clipRef, send }: { plugin: PluginInfo; clipRef: RefObject<HTMLElement | null>; send: BoundsSender }) {
  const box = useRef<HTMLDivElement | null>(null);
  const id = plugin.manifest.id;

  useLayoutEffect(() => {
    const slot = box.current;
    if (!slot) return;
    let last: PluginBounds | null = null;
    let frame: number | null = null;
    const measure = () => {
      frame = null;
      const clipEl = clipRef.current;
      const clip = clipEl ? rectOf(clipEl) : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
      const covered = (x: number, y: number) => {
        if (typeof document.elementFromPoint !== "function") return false;
        const hit = document.elementFromPoint(x, y);
        return hit !== null && !slot.contains(hit);
      };
      const b = slotBounds(rectOf(slot), clip, covered);
      if (sameBounds(last, b)) return;
      last = b;
      sendInOrder(send, id, b);
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    schedule();

    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(schedule) : null;
    const observeSizes = () => {
      if (!ro) return;
      ro.disconnect();
      ro.observe(slot);
      const clipEl = clipRef.current;
      if (clipEl) {
        ro.observe(clipEl);
        for (const child of clipEl.children) ro.observe(child);
      }
    };
    observeSizes();
    const mo =
      typeof MutationObserver !== "undefined"
        ? new MutationObserver(() => {
            observeSizes();
            schedule();
          })
        : null;
    mo?.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "open"] });
    window.addEventListener("resize", schedule);
    window.addEventListener("scroll", schedule, true);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      ro?.disconnect();
      mo?.disconnect();
      window.removeEventListener("resize", schedule);
      window.removeEventListener("scroll", schedule, true);
      sendInOrder(send, id, HIDDEN);
    };
  }, [id, clipRef, send]);

  return <div ref={box} className="ins-plugin-slot" title={plugin.manifest.name} data-plugin={id} style={{ height: slotHeight(plugin) }} />;
}

export default function PluginSlots({
  plugins,
  clipRef,
  send = setInspectorPluginBounds,
}: {
  plugins: readonly PluginInfo[];
  clipRef: RefObject<HTMLElement | null>;
  send?: BoundsSender;
}) {
  return (
    <>
      {plugins.map((p) => (
        <Slot key={p.manifest.id} plugin={p} clipRef={clipRef} send={send} />
      ))}
    </>
  );
}
