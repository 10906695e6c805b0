// Page-wide behaviours every window gets before its view renders.

export function ensureTheme(root: HTMLElement = document.documentElement): void {
  if (!root.getAttribute("data-theme")) root.setAttribute("data-theme", "gray");
}

/** The browser's own menu only in text fields; views open their own menus. */
export function suppressContextMenu(target: Window = window): () => void {
  const handler = (e: Event) => {
    const tag = (e.target as Element | null)?.tagName;
    if (tag !== "INPUT" && tag !== "TEXTAREA") e.preventDefault();
  };
  target.addEventListener("contextmenu", handler);
  return () => target.removeEventListener("contextmenu", handler);
}

// Menus and popovers, whichever view draws them.
const OPEN_MENU = '.popover, [role="menu"], .fb-menu, .act-menu';

/**
 * A press on an element with a tooltip puts the tooltip away until the pointer leaves it: the
 * system draws tooltips above the page, so one left standing would cover the menu or popover
 * that the press opened. The text is kept aside and put back as the pointer leaves, but not
 * while a menu is open: the system draws a tooltip below the pointer, so the button's, shown
 * again as the pointer crosses it, would stand over the first item of the menu it opened.
 */
export function quietTooltipsOnPress(target: Window = window): () => void {
  const quiet = new Map<Element, string>();
  const press = (e: Event) => {
    const el = (e.target as Element | null)?.closest?.("[title]");
    const title = el?.getAttribute("title");
    if (!el || !title) return;
    quiet.set(el, title);
    el.removeAttribute("title");
  };
  const out = (e: Event) => {
    if (quiet.size === 0 || target.document.querySelector(OPEN_MENU)) return;
    const to = (e as MouseEvent).relatedTarget as Node | null;
    for (const [el, title] of quiet) {
      if (to && el.contains(to)) continue;
      quiet.delete(el);
      // A title set again meanwhile (a re-render with another text) is the newer one.
      if (!el.hasAttribute("title")) el.setAttribute("title", title);
    }
  };
  target.addEventListener("mousedown", press, true);
  target.addEventListener("mouseout", out, true);
  return () => {
    target.removeEventListener("mousedown", press, true);
    target.removeEventListener("mouseout", out, true);
  };
}

let leaving = false;

/** Whether the page is being left: views taken down then keep what they store for the next start. */
export const pageLeaving = (): boolean => leaving;

/**
 * The page's views are taken down as the page is left (a reload, a library switch). The web
 * view still delivers replies the old page was waiting for after the next page has started;
 * a view still mounted would render again and add its key listeners to the window, which by
 * then is the next page's, and its shortcut handler would take the next page's keys.
 */
export function unmountOnPageHide(root: { unmount(): void }, target: Window = window): () => void {
  const handler = (e: PageTransitionEvent) => {
    if (e.persisted) return;
    target.removeEventListener("pagehide", handler);
    leaving = true;
    root.unmount();
  };
  target.addEventListener("pagehide", handler);
  return () => target.removeEventListener("pagehide", handler);
}

const CONTROLS = "input, textarea, select, button";

/**
 * A press with the main button on a `drag` area (outside `no-drag` and form
 * controls) moves the window: the web view has no native drag regions.
 */
export function installDragRegions(start: () => Promise<void>, target: Window = window): () => void {
  const handler = (e: MouseEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const el = e.target;
    if (!el.closest(".drag") || el.closest(".no-drag") || el.closest(CONTROLS)) return;
    start().catch(() => {});
  };
  target.addEventListener("mousedown", handler);
  return () => target.removeEventListener("mousedown", handler);
}
