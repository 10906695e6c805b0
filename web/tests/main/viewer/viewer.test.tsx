import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import Viewer, { type Props, type ViewerHandle } from "../../../src/views/main/viewer/Viewer";
import { FakeBridge, removeBridge } from "../../fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;

function row(id: number, over: Partial<ItemRow> = {}): ItemRow {
  return {
    id,
    folderId: 1,
    path: `/p/${id}.jpg`,
    name: `${id}.jpg`,
    ext: "jpg",
    size: 1000,
    mtimeMs: 5,
    width: 4000,
    height: 3000,
    rating: 0,
    label: null,
    fileId: "",
    missing: false,
    title: null,
    addedAtMs: 0,
    trashed: false,
    ...over,
  };
}

beforeEach(() => {
  setLanguage("en");
  // Comments never answer here: their badge is tested with annotations.
  new FakeBridge().install().invoke = (name) => (name === "list_libraries" ? Promise.resolve([]) : new Promise(() => {}));
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  removeBridge();
  vi.useRealTimers();
});

function render(over: Partial<Props> = {}) {
  const props: Props = {
    item: row(1),
    index: 0,
    count: 3,
    prev: null,
    next: row(2),
    onPrev: vi.fn(),
    onNext: vi.fn(),
    onClose: vi.fn(),
    notedIds: new Set(),
    settings: defaultUiSettings(),
    toast: vi.fn(),
    ...over,
  };
  act(() => root.render(<Viewer {...props} />));
  return props;
}

const button = (title: string) => container.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
const pct = () => container.querySelector(".viewer-pct")!.textContent;

test.each([
  [0, 3, true, false],
  [1, 3, false, false],
  [2, 3, false, true],
  [0, 1, true, true],
])("at place %i of %i: previous disabled %s, next disabled %s", (index, count, prevOff, nextOff) => {
  render({ index, count });
  expect(button("Previous (←)").disabled).toBe(prevOff);
  expect(button("Next (→)").disabled).toBe(nextOff);
  expect(container.querySelector(".viewer-pos")!.textContent).toBe(`${index + 1} / ${count}`);
});

test("the handle zooms by presets, to 100 % and back to fit", () => {
  const ref = createRef<ViewerHandle>();
  render({ handleRef: ref });
  act(() => ref.current!.zoom100());
  expect(pct()).toBe("100%");
  expect(button("100% (Ctrl+0)").className).toContain("on");
  act(() => ref.current!.zoomStep(1));
  expect(pct()).toBe("125%");
  act(() => ref.current!.zoomStep(-1));
  act(() => ref.current!.zoomStep(-1));
  expect(pct()).toBe("50%");
  act(() => ref.current!.fit());
  expect(button("Fit to window (Ctrl+9)").className).toContain("on");
});

test("flip and rotate are display transforms of the picture", () => {
  const ref = createRef<ViewerHandle>();
  render({ handleRef: ref });
  act(() => ref.current!.flip());
  act(() => ref.current!.rotate());
  const img = container.querySelector<HTMLImageElement>(".viewer-img")!;
  expect(img.style.transform).toBe("rotate(90deg) scaleX(-1)");
});

test("a zoomed view comes back when the item is opened again; a rotated one does not", () => {
  const ref = createRef<ViewerHandle>();
  const p = render({ item: row(11), handleRef: ref });
  act(() => ref.current!.zoomStep(1));
  act(() => ref.current!.zoomStep(1));
  const zoomed = pct();
  render({ ...p, item: row(12), handleRef: ref });
  render({ ...p, item: row(11), handleRef: ref });
  expect(pct()).toBe(zoomed);
  act(() => ref.current!.zoom100());
  act(() => ref.current!.rotate());
  act(() => ref.current!.zoom100());
  render({ ...p, item: row(12), handleRef: ref });
  render({ ...p, item: row(11), handleRef: ref });
  expect(button("Fit to window (Ctrl+9)").className).toContain("on");
});

test("wheel paging moves once, 50 ms after the last event of a burst", () => {
  vi.useFakeTimers();
  const settings = { ...defaultUiSettings(), viewerWheel: "paging" as const };
  const p = render({ settings, index: 1 });
  const stage = container.querySelector(".viewer-stage")!;
  for (let i = 0; i < 5; i++) {
    act(() => {
      stage.dispatchEvent(new WheelEvent("wheel", { deltaY: 30, bubbles: true, cancelable: true }));
      vi.advanceTimersByTime(30);
    });
  }
  expect(p.onNext).not.toHaveBeenCalled();
  act(() => {
    vi.advanceTimersByTime(50);
  });
  expect(p.onNext).toHaveBeenCalledTimes(1);
  expect(p.onPrev).not.toHaveBeenCalled();
});

test("a double-click on the stage closes the viewer", () => {
  const p = render();
  act(() => {
    container.querySelector(".viewer-stage")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
  expect(p.onClose).toHaveBeenCalled();
});
