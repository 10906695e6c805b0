// The main view's start: its code is fetched once the first item page has been asked (the
// library key known and the asking code in), so that the question goes out before the code's
// parsing and evaluation hold the page, and its first render waits
// for that page, so that it commits the grid's cells and asks their thumbnails at once instead
// of painting an empty grid and rendering again when the rows come. Each wait is bounded: a slow
// or silent back end delays the window a little, never holds it blank.

/** The longest the code's fetch waits for the library key and the first page's question. */
export const KEY_WAIT_MS = 100;
/** The longest the first render waits for the first page once the code is in. */
export const START_PAGE_WAIT_MS = 250;
/** The longest the code's fetch waits for a first screen's pictures to be painted. */
export const FIRST_SCREEN_WAIT_MS = 300;

/** Settles once `p` has settled, either way, or `ms` have passed. */
export function settledOrAfter(p: Promise<unknown>, ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    p.then(done, done);
  });
}

/**
 * The main view's code, loaded once `asked` (the key and the first page's question) has settled
 * and handed over after the first page (each bounded).
 */
export function loadAfterStartPage<T>(asked: Promise<unknown>, page: Promise<unknown>, load: () => Promise<T>, askedWait = KEY_WAIT_MS): Promise<T> {
  // Settled from the start: a failed page is no failure of the window's.
  const pageSettled = page.then(
    () => {},
    () => {},
  );
  return settledOrAfter(asked, askedWait)
    .then(load)
    .then((m) => settledOrAfter(pageSettled, START_PAGE_WAIT_MS).then(() => m));
}

/**
 * The main window's start: the first page asked by `pageCode` once it is in, then the main
 * view's code (`load`), loaded after that question went out and the key came (see
 * loadAfterStartPage). Where the page will be painted as a first screen, the code waits for
 * that paint instead: evaluating it holds the page's main thread, and the paint with it.
 */
export function startMainView<T>(
  keyed: Promise<unknown>,
  pageCode: Promise<{ askStartQuery(): Promise<void>; firstScreenAhead(): boolean }>,
  load: () => Promise<T>,
  /** Fetches the code without running it, meanwhile. */
  preload: () => void = () => {},
): Promise<T> {
  // Asked first: its question goes out before the wait below hands over to `load`.
  const page = pageCode.then((m) => m.askStartQuery());
  const ahead = pageCode.then(
    (m) => m.firstScreenAhead(),
    () => false,
  );
  return ahead.then((painted) => {
    if (!painted) return loadAfterStartPage(Promise.all([keyed, pageCode]), page, load);
    preload();
    return loadAfterStartPage(page, page, load, FIRST_SCREEN_WAIT_MS);
  });
}

/** The element of index.html in which the build lists the main view's files. */
export const MAIN_VIEW_MODULES = "main-view-modules";

/**
 * Fetches and parses the modules the element `id` lists, without running them: an import of
 * them later only links and runs them. A page without the list (a development server) has
 * nothing fetched ahead.
 */
export function preloadModules(id: string, doc: Document = document): void {
  let files: unknown;
  try {
    files = JSON.parse(doc.getElementById(id)?.textContent ?? "[]");
  } catch {
    return;
  }
  if (!Array.isArray(files)) return;
  for (const file of files) {
    if (typeof file !== "string") continue;
    const link = doc.createElement("link");
    link.rel = "modulepreload";
    link.href = file;
    doc.head.appendChild(link);
  }
}
