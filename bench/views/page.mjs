// What the views' bench runs inside the pages: expressions for App.waitFor,
// function bodies for App.execute and App.run (their arguments in `args`).
export { idleFrames } from "../main-window/page.mjs";

const KEY = (code, key, ctrl) =>
  `window.dispatchEvent(new KeyboardEvent("keydown", { code: "${code}", key: "${key}", ctrlKey: ${ctrl}, bubbles: true, cancelable: true }));`;

/**
 * Clicks the grid cell of arguments[0] and presses Ctrl+O; the key's time
 * (milliseconds since 1970, on the clock of performance.timeOrigin).
 */
export const pressCtrlO = `
  document.activeElement?.blur();
  const cell = document.querySelector('.ig-scroller [data-index="' + arguments[0] + '"]');
  if (!cell) throw new Error("no grid cell " + arguments[0]);
  cell.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
  const at = performance.timeOrigin + performance.now();
  ${KEY("KeyO", "o", true)}
  return at;`;

export const pressEscape = `${KEY("Escape", "Escape", false)} return true;`;

/**
 * The item window's marks as times since 1970 once its first picture and its
 * full one are painted, else null.
 */
export const itemMarks = `(() => {
  const at = (name) => {
    const e = performance.getEntriesByName(name)[0];
    return e ? performance.timeOrigin + e.startTime : null;
  };
  const painted = at("marlun:item-picture");
  if (painted === null) return null;
  const full = at("marlun:item-picture-full");
  if (full === null) return null;
  const img = document.querySelector('[data-testid="item-picture"]');
  return {
    timeOrigin: performance.timeOrigin,
    asked: at("marlun:item-picture-asked"),
    loaded: at("marlun:item-picture-loaded"),
    painted,
    full,
    natural: img ? img.naturalWidth + " × " + img.naturalHeight : "-",
  };
})()`;

/** Selects every cell (Ctrl+A); the number of selected cells. */
export const selectAll = `
  document.activeElement?.blur();
  ${KEY("KeyA", "a", true)}
  await new Promise((r) => setTimeout(r, 300));
  return document.querySelectorAll(".ig-cell.selected").length;`;

/** Opens the compare view of the selection ("c"). */
export const openCompare = `${KEY("KeyC", "c", false)} return true;`;

// The previews a compare cell shows: an <img> the page has loaded, or a
// canvas holding a worker's decode, or the box of a decode's tiles (their
// address in data-src once shown).
const SHOWN_PREVIEWS = `(cell) => [...cell.querySelectorAll(".cmp-img, .cmp-tiles")].flatMap((e) =>
  e instanceof HTMLImageElement
    ? (e.src.startsWith("preview:") && e.complete && e.naturalWidth > 0 && e.style.visibility !== "hidden" ? [e.src] : [])
    : e.dataset.src?.startsWith("preview:") && (!(e instanceof HTMLCanvasElement) || e.width > 0) ? [e.dataset.src] : [])`;

/** True once every compare cell shows a preview over its thumbnail. */
export const compareShown = (n) => `(() => {
  const cells = document.querySelectorAll('[data-testid="compare-grid"] .cmp-cell');
  if (cells.length !== ${n}) return false;
  return [...cells].every((c) => (${SHOWN_PREVIEWS})(c).length > 0);
})()`;

// The frame clock both frame loops run on: each frame's interval, and those
// over 50 ms as [start, length] in ms since the first frame; tick(t) answers
// the time since the first frame.
const FRAME_CLOCK = `
  const intervals = [];
  const long = [];
  let first = null;
  let last = null;
  const tick = (t) => {
    if (first === null) first = t;
    else {
      intervals.push(t - last);
      if (t - last > 50) long.push([Math.round(last - first), Math.round(t - last)]);
    }
    last = t;
    return t - first;
  };`;

/**
 * Zooms the compare view from 1 to 8 with Ctrl+wheel steps at the first
 * cell's middle over the first 30 % of args[0] ms, then pans in a circle with
 * plain wheel steps until the time is up, one event per frame. The frame
 * intervals, the frames over 50 ms (when they began and how long they took,
 * in ms), the zoom reached and how many cells show a preview.
 */
export const zoomAndPan = `
  const [duration] = args;
  const stage = document.querySelector('[data-testid="compare-grid"] .cmp-stage');
  const r = stage.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const zoomFor = duration * 0.3;
  const wheel = (init) => stage.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, clientX: cx, clientY: cy, deltaMode: 0, ...init }));
  ${FRAME_CLOCK}
  let z = 1;
  return await new Promise((done) => {
    const step = (t) => {
      const el = tick(t);
      if (el < zoomFor) {
        // The last step overshoots a little: the view stops at 8.
        const want = Math.pow(8, Math.min(1.05, (el + 16) / zoomFor));
        // The view multiplies its zoom by exp(-deltaY * 0.01) under Ctrl.
        wheel({ ctrlKey: true, deltaY: -Math.log(want / z) / 0.01 });
        z = want;
      } else {
        const a = ((el - zoomFor) / 1000) * Math.PI;
        wheel({ deltaX: 12 * Math.cos(a), deltaY: 12 * Math.sin(a) });
      }
      if (el < duration) requestAnimationFrame(step);
      else {
        const title = document.querySelector('[data-testid="compare-title"]')?.textContent ?? "";
        const shown = [...document.querySelectorAll('[data-testid="compare-grid"] .cmp-cell')].filter((c) => (${SHOWN_PREVIEWS})(c).length > 0).length;
        done({ intervals, long, zoom: (/(\\d+)%/.exec(title) ?? ["", "?"])[1] + "%", shown });
      }
    };
    requestAnimationFrame(step);
  });`;

/** The compare grid's box, for a bare scroller of its size that scrolls eight of its heights. */
export const compareBox = `(() => {
  const r = document.querySelector('[data-testid="compare-grid"]').getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, contentHeight: 8 * r.height };
})()`;

/**
 * The previews the compare cells show, as the preview scheme's item path and
 * query, for another program on the same library to ask again.
 */
export const shownPreviews = `(() => [...document.querySelectorAll('[data-testid="compare-grid"] .cmp-cell')]
  .flatMap((c) => (${SHOWN_PREVIEWS})(c))
  .map((src) => {
    const u = new URL(src);
    return { id: decodeURIComponent(u.pathname.split("/").pop()), query: u.search };
  }))()`;

/**
 * The bare scroller (makeBareScroller) scrolled one visible height a frame
 * for args[1] ms; at 30 % of the time the pictures args[0] (shownPreviews)
 * are asked through this page's own preview scheme as the compare view asks
 * a larger preview: hidden, decoded before they count. The frame intervals,
 * the frames over 50 ms (ms since the start, ms) and when the pictures had
 * loaded and decoded (ms since the start).
 */
export const bareScrollWithPictures = `
  const [pictures, duration] = args;
  const grid = document.getElementById("bare-scroller");
  grid.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const range = grid.scrollHeight - grid.clientHeight;
  ${FRAME_CLOCK}
  let loaded = 0;
  let decoded = 0;
  let lastLoaded = null;
  let lastDecoded = null;
  let asked = false;
  return await new Promise((done) => {
    const ask = () => {
      asked = true;
      for (const p of pictures) {
        const img = document.createElement("img");
        img.decoding = "async";
        img.style.cssText = "position: fixed; left: 0; top: 0; width: 25%; visibility: hidden";
        img.onload = () => {
          lastLoaded = Math.round(performance.now() - first);
          loaded += 1;
          img.decode().catch(() => undefined).then(() => {
            lastDecoded = Math.round(performance.now() - first);
            decoded += 1;
          });
        };
        img.src = window.__MARLUN__.convertFileSrc(p.id, "preview") + p.query;
        document.body.append(img);
      }
    };
    const step = (t) => {
      const elapsed = tick(t);
      if (!asked && elapsed >= duration * 0.3) ask();
      grid.scrollTop = grid.scrollTop + grid.clientHeight > range ? 0 : grid.scrollTop + grid.clientHeight;
      if (elapsed < duration) requestAnimationFrame(step);
      else done({ intervals, long, loaded, decoded, lastLoaded, lastDecoded });
    };
    requestAnimationFrame(step);
  });`;
