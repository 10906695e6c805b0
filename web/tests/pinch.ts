// A touchpad pinch as the shell hands it to a page: "gesturestart", a
// "gesturechange" for each scale since the start, and "gestureend", all at
// (x, y) of the page over `target`; the events, to see that the page took them.
import { act } from "react";

export function pinch(target: Element, scales: readonly number[], x = 0, y = 0): Event[] {
  const send = (type: string, scale: number) => {
    const e = Object.assign(new Event(type, { bubbles: true, cancelable: true }), { scale, clientX: x, clientY: y });
    act(() => {
      target.dispatchEvent(e);
    });
    return e;
  };
  return [send("gesturestart", 1), ...scales.map((s) => send("gesturechange", s)), send("gestureend", scales.at(-1) ?? 1)];
}
