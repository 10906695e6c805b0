// A performance mark for the moment the first thumbnail is on screen, so a
// benchmark can read the start-up time from outside without racing the page's
// own first paint (it cannot put an observer in before the page loads).

export const FIRST_THUMBNAIL_MARK = "marlun:first-thumbnail";
/** The first thumbnail image entered the page (its request starts). */
export const THUMBNAIL_ASKED_MARK = "marlun:first-thumbnail-asked";
/** The first thumbnail's picture arrived. */
export const THUMBNAIL_LOADED_MARK = "marlun:first-thumbnail-loaded";
/** The main window's first screen entered the page (the first page's pictures, before the grid). */
export const FIRST_SCREEN_MARK = "marlun:first-screen";
/** The grid's first cells are on screen, their pictures perhaps not yet. */
export const FIRST_GRID_MARK = "marlun:first-grid";
/** The item window's picture: its address set, the full one arrived, the first one on screen. */
export const ITEM_PICTURE_ASKED_MARK = "marlun:item-picture-asked";
export const ITEM_PICTURE_LOADED_MARK = "marlun:item-picture-loaded";
export const ITEM_PICTURE_MARK = "marlun:item-picture";
/** The full picture on screen, where a smaller one came first. */
export const ITEM_FULL_PICTURE_MARK = "marlun:item-picture-full";

/** The longest that work waiting for the first thumbnail waits (a library may have none to show). */
export const FIRST_THUMBNAIL_WAIT_MS = 3000;

let firstThumbnail: Promise<void> | null = null;
let held: Promise<void> | null = null;

/**
 * Work waiting for the first thumbnail waits for `p` as well: pictures painted before the grid
 * is up (the main window's first screen) leave the grid's own first render still to come.
 */
export function holdFirstPictures(p: Promise<void>): void {
  held = p;
}

/**
 * Work the first painted thumbnail does not need (counts of menus not open)
 * waits for it, so that neither its queries nor its renders come between the
 * grid's first page and its first pictures: a promise that settles once the
 * thumbnail is painted, the watch stops or the wait runs out; null where no
 * start-up is watched (no wait).
 */
export function untilFirstThumbnail(): Promise<void> | null {
  const first = firstThumbnail;
  const also = held;
  return first && also ? Promise.all([first, also]).then(() => {}) : first;
}

/** untilFirstThumbnail, but waiting `ms` at most. */
export function untilFirstThumbnailOr(ms: number): Promise<void> | null {
  const first = untilFirstThumbnail();
  return first && Promise.race([first, new Promise<void>((r) => setTimeout(r, ms))]);
}

/** The longest that start-up work the first pictures do not need waits for them. */
export const STARTUP_WAIT_MS = 400;

/**
 * The window's first lists and what its background duties read at start
 * (requests waiting, plugins, proofing, the menus' choices) wait for the
 * grid's first pictures: their answers' renders would otherwise come between
 * the pictures' arrival and their paint. Bounded, for a grid with none; at
 * once where no start-up is watched.
 */
export function afterFirstPictures(): Promise<void> {
  return untilFirstThumbnailOr(STARTUP_WAIT_MS) ?? Promise.resolve();
}

export interface MarkHooks {
  /** Runs `fn` once the frame now being prepared has been painted. */
  afterPaint(fn: () => void): void;
  mark(name: string): void;
}

export function afterNextPaint(fn: () => void): void {
  // rAF runs before the paint; a message posted from it runs after.
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      fn();
    };
    channel.port2.postMessage(null);
  });
}

const defaultHooks: MarkHooks = {
  afterPaint: afterNextPaint,
  mark: (name) => performance.mark(name),
};

/** Settles once `img` has decoded, or could not be (an engine without decode settles at once). */
export function decodedOrFailed(img: HTMLImageElement): Promise<void> {
  return typeof img.decode === "function" ? img.decode().catch(() => {}) : Promise.resolve();
}

function isThumbnail(el: Element): el is HTMLImageElement {
  return el instanceof HTMLImageElement && el.src.startsWith("thumb:");
}

/**
 * Marks FIRST_THUMBNAIL_MARK once, after the first thumbnail image under
 * `root` has loaded, decoded and been painted (and the two steps before it);
 * the returned function stops watching early.
 */
export function markFirstThumbnail(root: Node, hooks: MarkHooks = defaultHooks): () => void {
  let done = false;
  let asked = false;
  let loaded = false;
  let gridSeen = false;
  let cancelled = false;
  const watched = new Set<HTMLImageElement>();
  let release: () => void = () => {};
  firstThumbnail = new Promise<void>((resolve) => (release = resolve));
  const waitOver = setTimeout(() => release(), FIRST_THUMBNAIL_WAIT_MS);

  // One picture at a time is decoded for the mark, the others wait their turn: asking a
  // decode of every thumbnail that arrives before the first is painted held the page's main
  // thread a few milliseconds each, in front of that very paint.
  let decoding: HTMLImageElement | null = null;
  const arrived = new Set<HTMLImageElement>();

  const stop = () => {
    done = true;
    clearTimeout(waitOver);
    release();
    // The grid's first cells may come after the first picture (a first screen painted it).
    if (gridSeen || cancelled) observer.disconnect();
    for (const img of watched) img.removeEventListener("load", onLoad);
    watched.clear();
    arrived.clear();
  };

  // The one being decoded left the page before its frame: the next arrived one still there.
  const next = () => {
    decoding = null;
    for (const img of arrived) {
      arrived.delete(img);
      if (img.isConnected) return shown(img);
    }
  };

  const shown = (img: HTMLImageElement) => {
    if (done || !img.isConnected || img.naturalWidth === 0) return;
    if (!loaded) {
      loaded = true;
      hooks.mark(THUMBNAIL_LOADED_MARK);
    }
    if (decoding?.isConnected) {
      if (decoding !== img) arrived.add(img);
      return;
    }
    decoding = img;
    // Another may have taken the turn since this one left the page.
    const gone = () => {
      if (decoding === img) next();
    };
    void decodedOrFailed(img).then(() => {
      if (done) return;
      if (!img.isConnected) return gone();
      hooks.afterPaint(() => {
        if (done) return;
        if (!img.isConnected) return gone();
        stop();
        hooks.mark(FIRST_THUMBNAIL_MARK);
      });
    });
  };

  function onLoad(this: HTMLImageElement) {
    shown(this);
  }

  const watch = (el: Element) => {
    if (done || !isThumbnail(el)) return;
    if (!asked) {
      asked = true;
      hooks.mark(THUMBNAIL_ASKED_MARK);
    }
    if (!watched.has(el)) {
      watched.add(el);
      el.addEventListener("load", onLoad);
    }
    if (el.complete) shown(el);
  };

  const scan = (node: Node) => {
    if (!(node instanceof Element)) return;
    if (!gridSeen) {
      const cell = node.matches("[data-index]") ? node : node.querySelector("[data-index]");
      if (cell) {
        gridSeen = true;
        hooks.afterPaint(() => {
          if (cancelled) return;
          // A cell gone before its frame was painted was never seen: the next one counts.
          if (!cell.isConnected) {
            gridSeen = false;
            return;
          }
          hooks.mark(FIRST_GRID_MARK);
          if (done) observer.disconnect();
          // A first page of cells that asked no thumbnail (fonts, sounds, a list without
          // pictures) has no pictures to wait for.
          if (!asked) release();
        });
      }
    }
    watch(node);
    for (const img of node.querySelectorAll("img")) watch(img);
  };

  const observer = new MutationObserver((records) => {
    if (done && gridSeen) return;
    for (const r of records) {
      if (r.type === "attributes") scan(r.target);
      else for (const n of r.addedNodes) scan(n);
    }
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
  scan(root);
  return () => {
    cancelled = true;
    stop();
  };
}

/**
 * Marks `name` once the loaded `img` has decoded and been painted (only the
 * first time the name is marked in this page).
 */
export function markPainted(img: HTMLImageElement, name: string, hooks: MarkHooks = defaultHooks): void {
  void decodedOrFailed(img).then(() =>
    hooks.afterPaint(() => {
      if (img.isConnected && performance.getEntriesByName(name).length === 0) hooks.mark(name);
    }),
  );
}
