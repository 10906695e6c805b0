// The floor the real program's figures are set against on this machine: the
// same program showing a one-line page (marlun-studio-floor), and a bare
// scroller in that page.
import * as page from "./page.mjs";
import { descendants, settled } from "./procs.mjs";

export const FLOOR_PROGRAM = "marlun-studio-floor";

/**
 * In the floor program `app`, a bare scroller of `box` (left, top, width,
 * height, contentHeight) scrolled for `seconds` in each of `modes` as
 * page.mjs's scroll does: the frame intervals by mode, and its scroll range.
 */
export async function bareScrolls(app, box, seconds, modes = ["page", "sweep"]) {
  const made = await makeBareScroller(app, box);
  const out = { range: made.range };
  for (const mode of modes) out[mode] = (await app.run(page.bareScroll, mode, seconds * 1000)).intervals;
  return out;
}

/**
 * Once the floor program `app` has painted its page, replaces it with a bare
 * scroller of `box` and waits for the program to go idle; its place, size and
 * scroll range.
 */
export async function makeBareScroller(app, box) {
  await app.waitFor(page.firstPaint, { timeout: 120_000, what: "the one-line page's first paint" });
  const made = await app.run(page.makeBareScroller, box);
  await settled([app.driver.pid, ...descendants(app.driver.pid).map((p) => p.pid)], 120_000);
  return made;
}
