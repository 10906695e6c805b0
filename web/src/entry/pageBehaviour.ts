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
