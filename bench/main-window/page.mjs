// What the bench runs inside the page: expressions for App.waitFor, function
// bodies for App.execute and App.run (their arguments in `args`).

// The grid's scrolling element: the tallest scrolling box that holds
// thumbnails. Found by shape rather than by class, so the bench does not
// break when the grid's markup changes.
const FIND_SCROLLER = `
  (() => {
    let best = null;
    for (const el of document.querySelectorAll("#root *")) {
      if (el.scrollHeight <= el.clientHeight + 1 || el.clientHeight < 100) continue;
      const overflow = getComputedStyle(el).overflowY;
      if (overflow !== "auto" && overflow !== "scroll") continue;
      if (!el.querySelector('img[src^="thumb:"]')) continue;
      if (!best || el.scrollHeight > best.scrollHeight) best = el;
    }
    return best;
  })()`;

/** The first thumbnail's mark, or null while it has not been painted. */
export const firstThumbnail = `(() => {
  const mark = performance.getEntriesByName("marlun:first-thumbnail")[0];
  if (!mark) return null;
  const contentful = performance.getEntriesByName("first-contentful-paint")[0];
  return {
    markAt: mark.startTime,
    timeOrigin: performance.timeOrigin,
    markEpoch: performance.timeOrigin + mark.startTime,
    contentful: contentful ? contentful.startTime : null,
  };
})()`;

export const gridReady = `${FIND_SCROLLER} !== null`;

/**
 * The number of rows the page holds, where the page shows it: the loading
 * progress is gone once all are loaded, so this reads the largest number of
 * the grid's accessible row count, else null.
 */
export const loadedRows = `
  const grid = ${FIND_SCROLLER};
  if (!grid) return null;
  for (const el of [grid, ...grid.querySelectorAll("[aria-rowcount], [data-count]")]) {
    const n = Number(el.getAttribute("data-count") ?? el.getAttribute("aria-rowcount"));
    if (Number.isFinite(n) && n > 0) return n;
  }
  return null;`;

/** Frame intervals (ms) of an idle page over args[0] ms: the display's pace. */
export const idleFrames = `
  const [duration] = args;
  const intervals = [];
  return await new Promise((done) => {
    let first = null;
    let last = null;
    const step = (t) => {
      if (first === null) first = t;
      else intervals.push(t - last);
      last = t;
      if (t - first < duration) requestAnimationFrame(step);
      else done(intervals);
    };
    requestAnimationFrame(step);
  });`;

/**
 * Scrolls the grid for args[1] ms from the top, moving it in every frame:
 * "page" one visible height per frame (back to the top at the end), "sweep"
 * over the whole scroll range once, as a dragged scroll bar does. The frame
 * intervals, the distance scrolled and the scroll range.
 */
export const scroll = `
  const [mode, duration] = args;
  const grid = ${FIND_SCROLLER};
  if (!grid) throw new Error("no grid to scroll");
  grid.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const range = grid.scrollHeight - grid.clientHeight;
  const intervals = [];
  let distance = 0;
  return await new Promise((done) => {
    let first = null;
    let last = null;
    const step = (t) => {
      if (first === null) first = t;
      else intervals.push(t - last);
      last = t;
      const elapsed = t - first;
      const before = grid.scrollTop;
      let next;
      if (mode === "sweep") next = Math.min(range, Math.round((range * elapsed) / duration));
      else next = before + grid.clientHeight > range ? 0 : before + grid.clientHeight;
      grid.scrollTop = next;
      distance += Math.abs(grid.scrollTop - before);
      if (elapsed < duration) requestAnimationFrame(step);
      else done({ intervals, distance, range });
    };
    requestAnimationFrame(step);
  });`;
