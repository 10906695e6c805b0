// Changes to the library between the window's first question and the main view's own
// subscriptions. The start page is asked before the main view's code has loaded, and an event
// in that gap (a scan that ends meanwhile) would be lost: the window would show a list older
// than the library until something else reloaded it.
import { subscribe } from "../../../api/client";

type Subscribe = (event: "library-changed" | "detail-changed", fn: () => void) => Promise<() => void>;

let watch: { changed: boolean; stops: Promise<() => void>[] } | null = null;

/** Starts noting changes to the library's items; a watch already running starts again. */
export function watchStartChanges(sub: Subscribe = subscribe): void {
  endStartWatch();
  const w = { changed: false, stops: [] as Promise<() => void>[] };
  const changed = () => (w.changed = true);
  for (const event of ["library-changed", "detail-changed"] as const) {
    try {
      w.stops.push(sub(event, changed));
    } catch {
      // Outside the shell there is nothing to watch.
    }
  }
  watch = w;
}

/** Whether the library changed since the watch began. */
export function changedSinceStart(): boolean {
  return watch?.changed ?? false;
}

/** Ends the watch, now that the window's own subscriptions are up: whether the library changed meanwhile. */
export function endStartWatch(): boolean {
  const w = watch;
  watch = null;
  if (!w) return false;
  for (const stop of w.stops) stop.then((end) => end(), () => {});
  return w.changed;
}
