// jsdom has no layout: the grid's scroller reports the size a real window would give it.
export function fakeScrollerBox(prop: "clientWidth" | "clientHeight", value: number): () => void {
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("ig-scroller") ? value : 0;
    },
  });
  return () => Reflect.deleteProperty(HTMLElement.prototype, prop);
}
