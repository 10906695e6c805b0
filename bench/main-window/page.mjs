// What the bench runs inside the page: expressions for App.waitFor, function
// bodies for App.execute and App.run (their arguments in `args`).

// The grid's scrolling element: the grid's own, else the tallest scrolling
// box that holds thumbnails, so the bench outlives a change of class names.
const FIND_SCROLLER = `(() => {
    const own = document.querySelector(".item-grid .ig-scroller");
    if (own) return own;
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
  // Where the time went: the page's own marks of the steps before.
  const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
  return {
    thumbAsked: at("marlun:first-thumbnail-asked"),
    thumbArrived: at("marlun:first-thumbnail-loaded"),
    grid: at("marlun:first-grid"),
    firstScreen: at("marlun:first-screen"),
    markAt: mark.startTime,
    timeOrigin: performance.timeOrigin,
    markEpoch: performance.timeOrigin + mark.startTime,
    contentful: contentful ? contentful.startTime : null,
  };
})()`;

/** The grid's first cells' mark, or null while they have not been painted. */
export const firstGrid = `(performance.getEntriesByName("marlun:first-grid")[0]?.startTime ?? null)`;

export const gridReady = `(${FIND_SCROLLER} !== null)`;

// The list's loading progress in the bar at the foot of the grid, in either
// language ("Loading n / total", numbers grouped with commas); the bar's other
// reports (scans, thumbnails, imports) are not it.
const PROGRESS = `(() => {
  const bar = document.querySelector('[data-testid="scan-bar"]');
  const m = bar && /(?:Loading|Đang tải) ([\\d,]+) \\/ ([\\d,]+)/.exec(bar.textContent);
  return m ? { loaded: Number(m[1].replace(/,/g, "")), total: Number(m[2].replace(/,/g, "")) } : null;
})()`;

/** True while the foot bar shows the list's loading progress ("n / total"). */
export const listLoading = `(${PROGRESS} !== null)`;

/** The total of the foot bar's loading progress ("n / total"), else null. */
export const loadingTotal = `(${PROGRESS}?.total ?? null)`;

/**
 * The number of rows the grid lays out: the last cell's index plus one, read
 * at the bottom of the scroll range (the grid keeps its cells' list index in
 * data-index); null without such cells.
 */
export const loadedRows = `
  const grid = ${FIND_SCROLLER};
  if (!grid) return null;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const last = () => {
    let max = -1;
    for (const cell of grid.querySelectorAll("[data-index]")) max = Math.max(max, Number(cell.dataset.index));
    return max;
  };
  const top = grid.scrollTop;
  const before = last();
  grid.scrollTop = grid.scrollHeight;
  // The grid renders its new band a few frames later on a long list.
  let seen = before;
  let steady = 0;
  for (let i = 0; i < 300 && steady < 10; i++) {
    await frame();
    const now = last();
    steady = now === seen && now !== before ? steady + 1 : 0;
    seen = now;
  }
  grid.scrollTop = top;
  await frame();
  return seen < 0 ? null : seen + 1;`;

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
 * Scrolls the box `finder` finds for args[1] ms from the top, moving it in
 * every frame: "page" one visible height per frame (back to the top at the
 * end), "sweep" over the whole scroll range once, as a dragged scroll bar
 * does. The frame intervals, the distance scrolled and the scroll range.
 */
const scrollOf = (finder) => `
  const [mode, duration] = args;
  const grid = ${finder};
  if (!grid) throw new Error("nothing to scroll");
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

/** Scrolls the grid (see scrollOf). */
export const scroll = scrollOf(FIND_SCROLLER);

/** The grid's scrolling box: its place and size in the window and the height of what it scrolls. */
export const scrollerBox = `
  const grid = ${FIND_SCROLLER};
  if (!grid) return null;
  const r = grid.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, contentHeight: grid.scrollHeight };`;

// The floor's bare scroller: one tall box, striped so that every frame
// paints, and nothing else on the page.
const BARE_SCROLLER = `document.getElementById("bare-scroller")`;

/**
 * Replaces the page with a bare scroller of box args[0] (as scrollerBox
 * gives it); its place, size and scroll range.
 */
export const makeBareScroller = `
  const [box] = args;
  document.body.replaceChildren();
  const outer = document.createElement("div");
  outer.id = "bare-scroller";
  Object.assign(outer.style, {
    position: "fixed", left: box.left + "px", top: box.top + "px",
    width: box.width + "px", height: box.height + "px", overflowY: "auto",
  });
  const inner = document.createElement("div");
  Object.assign(inner.style, {
    height: box.contentHeight + "px",
    background: "repeating-linear-gradient(#4a4b50 0px, #4a4b50 120px, #2c2d31 120px, #2c2d31 240px)",
  });
  outer.append(inner);
  document.body.append(outer);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return { width: outer.clientWidth, height: outer.clientHeight, range: outer.scrollHeight - outer.clientHeight };`;

/** Scrolls the bare scroller (see scrollOf). */
export const bareScroll = scrollOf(BARE_SCROLLER);

/** The one-line page's first paint on the wall clock (ms since the epoch), else null. */
export const firstPaint = `(() => {
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  return paint ? performance.timeOrigin + paint.startTime : null;
})()`;
