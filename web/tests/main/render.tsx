// One page container with a React root for the component tests of the main
// window; each test opens a fresh one and closes it again.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export let root: Root;
export let container: HTMLElement;

export function openRoot(): void {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
}

export function closeRoot(): void {
  act(() => root.unmount());
  container.remove();
}
