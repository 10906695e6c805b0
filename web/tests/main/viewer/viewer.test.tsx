import { act, createRef } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import Viewer, { type Props, type ViewerHandle } from "../../../src/views/main/viewer/Viewer";
import { displayBinding, saveOverrides } from "../../../src/views/main/model/shortcuts";
import { FakeBridge, removeBridge } from "../../fakeBridge";
import { pinch as pinchOver } from "../../pinch";
import { jpegRow as row } from "../model/rows";
import { closeRoot, container, openRoot, root } from "../render";
import { plugin } from "../plugins/fixtures";

beforeEach(() => {
  setLanguage("en");
  // Comments never answer here: their badge is tested with annotations.
  new FakeBridge().install().invoke = (name) => (name === "list_libraries" ? Promise.resolve([]) : new Promise(() => {}));
  openRoot();
});

afterEach(() => {
  closeRoot();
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

test.each([
  ["openNewWindow", 1, true],
  ["none", 1, false],
  ["openNewWindow", 0, false],
] as const)("middle button setting %s, button %i: pins %s", (viewerMiddleBtn, buttonNo, pins) => {
  const onPin = vi.fn();
  render({ onPin, settings: { ...defaultUiSettings(), viewerMiddleBtn } });
  act(() => {
    container.querySelector(".viewer-stage")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: buttonNo }));
  });
  expect(onPin.mock.calls).toEqual(pins ? [[1]] : []);
});

test("a double-click on the stage closes the viewer", () => {
  const p = render();
  act(() => {
    container.querySelector(".viewer-stage")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
  expect(p.onClose).toHaveBeenCalled();
});

test("crop mode clears flip and rotation; Escape returns to view before any other key handler", () => {
  const ref = createRef<ViewerHandle>();
  render({ handleRef: ref });
  act(() => ref.current!.flip());
  act(() => ref.current!.rotate());
  const cropButton = () => button("Crop — save a cropped copy (the original is never changed)");
  act(() => cropButton().click());
  expect(cropButton().className).toContain("on");
  expect(container.querySelector<HTMLImageElement>(".viewer-img")!.style.transform).toBe("rotate(0deg)");
  expect(container.querySelector(".crop-rect")).not.toBeNull();
  // Flip and rotate do nothing outside view mode.
  act(() => ref.current!.flip());
  expect(container.querySelector<HTMLImageElement>(".viewer-img")!.style.transform).toBe("rotate(0deg)");
  const later = vi.fn();
  window.addEventListener("keydown", later);
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
  });
  window.removeEventListener("keydown", later);
  expect(later).not.toHaveBeenCalled();
  expect(container.querySelector(".crop-rect")).toBeNull();
  // Once back in view mode, Escape is the main window's again.
  const after = vi.fn();
  window.addEventListener("keydown", after);
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  });
  window.removeEventListener("keydown", after);
  expect(after).toHaveBeenCalled();
});

test("choosing the active tool again returns to view; double-click closes only in view mode", () => {
  const p = render();
  const crop = () => button("Crop — save a cropped copy (the original is never changed)");
  act(() => crop().click());
  act(() => {
    container.querySelector(".viewer-stage")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
  });
  expect(p.onClose).not.toHaveBeenCalled();
  act(() => crop().click());
  expect(container.querySelector(".crop-rect")).toBeNull();
  expect(container.querySelector(".viewer-crop-bar")).toBeNull();
});

test("media items cannot be zoomed, annotated or cropped", () => {
  const ref = createRef<ViewerHandle>();
  render({ item: row(3, { ext: "mp4", name: "3.mp4" }), handleRef: ref });
  act(() => ref.current!.zoom100());
  expect(container.querySelector(".viewer-pct")!.hasAttribute("disabled")).toBe(true);
  expect(button("Crop — save a cropped copy (the original is never changed)").disabled).toBe(true);
  expect(button("Notes on regions are only for pictures").disabled).toBe(true);
  expect(container.querySelector("video")).not.toBeNull();
});

test("a video that cannot play shows its poster and says so", () => {
  render({ item: row(3, { ext: "mov", name: "3.mov" }) });
  act(() => {
    container.querySelector("video")!.dispatchEvent(new Event("error"));
  });
  expect(container.querySelector("video")).toBeNull();
  expect(container.querySelector(".vp-poster")).not.toBeNull();
  expect(container.textContent).toContain("This video cannot be played here");
});

test("the thumbnail shows at once; the preview is swapped in once decoded off-screen", async () => {
  vi.useFakeTimers();
  const decode = vi.fn(() => Promise.resolve());
  const original = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "decode");
  Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: decode });
  try {
    render();
    const img = () => container.querySelector<HTMLImageElement>(".viewer-img")!;
    expect(img().src).toContain("thumb");
    expect(img().src).toContain("s=512");
    await act(async () => {
      vi.advanceTimersByTime(1);
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(decode).toHaveBeenCalled();
    expect(img().src).toContain("preview");
    expect(img().src).toContain("s=2560");
  } finally {
    if (original) Object.defineProperty(HTMLImageElement.prototype, "decode", original);
    else delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  }
});

test("the zoom menu lists the presets and closes on a press outside", () => {
  render();
  act(() => container.querySelector<HTMLButtonElement>(".viewer-pct")!.click());
  const entries = [...container.querySelectorAll(".viewer-menu button")].map((b) => b.textContent);
  expect(entries).toEqual(["5%", "10%", "25%", "50%", "100%", "125%", "150%", "200%", "300%", "400%", "800%", "Actual SizeCtrl+0", "Zoom to FitCtrl+9"]);
  act(() => container.querySelectorAll<HTMLButtonElement>(".viewer-menu button")[7].click());
  expect(pct()).toBe("200%");
  act(() => container.querySelector<HTMLButtonElement>(".viewer-pct")!.click());
  act(() => {
    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  expect(container.querySelector(".viewer-menu")).toBeNull();
});

test("the zoom menu's entries read in the window's language, with the keys the user bound", () => {
  setLanguage("vi");
  saveOverrides({ "zoom.actual": ["Mod+Shift+Digit1"], "zoom.fit": [] });
  try {
    render();
    act(() => container.querySelector<HTMLButtonElement>(".viewer-pct")!.click());
    const entries = [...container.querySelectorAll(".viewer-menu button")].map((b) => b.textContent);
    expect(entries.slice(-2)).toEqual(["Cỡ thật" + displayBinding("Mod+Shift+Digit1"), "Vừa khung hình"]);
    expect(button(`100% (${displayBinding("Mod+Shift+Digit1")})`)).not.toBeNull();
    // A binding changed while the viewer is open shows at once.
    act(() => saveOverrides({ "zoom.fit": ["KeyZ"] }));
    expect([...container.querySelectorAll(".viewer-menu button")].map((b) => b.textContent).slice(-2)).toEqual(["Cỡ thật" + displayBinding("Mod+Digit0"), "Vừa khung hìnhZ"]);
  } finally {
    act(() => saveOverrides({}));
  }
});

const pinch = (scales: readonly number[], x = 0, y = 0) => pinchOver(container.querySelector(".viewer-stage")!, scales, x, y);

test.each([
  ["widens, each step counted from the start", [1.5, 2], "200%"],
  ["narrows", [0.8, 0.5], "50%"],
  ["stops at the largest scale", [4, 20], "800%"],
  ["stops at the smallest scale", [0.01], "5%"],
] as const)("a pinch %s", (_, scales, want) => {
  const ref = createRef<ViewerHandle>();
  render({ handleRef: ref });
  act(() => ref.current!.zoom100());
  const events = pinch(scales);
  expect(events.every((e) => e.defaultPrevented)).toBe(true);
  expect(pct()).toBe(want);
});

test("a pinch keeps the point between the fingers where it is", () => {
  const ref = createRef<ViewerHandle>();
  render({ handleRef: ref });
  act(() => ref.current!.zoom100());
  const img = container.querySelector<HTMLImageElement>(".viewer-img")!;
  // Where (x, y) of the page falls on the picture, as fractions of its sides.
  const under = (x: number, y: number) => [(x - parseFloat(img.style.left)) / parseFloat(img.style.width), (y - parseFloat(img.style.top)) / parseFloat(img.style.height)];
  const before = under(100, 50);
  pinch([1.5, 2], 100, 50);
  expect(pct()).toBe("200%");
  const after = under(100, 50);
  expect(after[0]).toBeCloseTo(before[0], 6);
  expect(after[1]).toBeCloseTo(before[1], 6);
});

test("a pinch over a video leaves it as it is", () => {
  render({ item: row(1, { ext: "mp4", name: "clip.mp4" }) });
  const shown = pct();
  pinch([3]);
  expect(pct()).toBe(shown);
});

test.each([
  ["en", "HEIC file", "No picture can be made of this file"],
  ["vi", "Tệp HEIC", "Không tạo được ảnh xem trước cho tệp này"],
] as const)("a picture that cannot be made shows the file's kind and name instead of a broken image (%s)", (lang, kind, note) => {
  setLanguage(lang);
  const props = render({ item: row(1, { ext: "heic", name: "IMG_0001.heic" }) });
  const img = container.querySelector("img.viewer-img")!;
  act(() => void img.dispatchEvent(new Event("error")));
  const shown = container.querySelector("[data-testid=no-picture]");
  expect(["kind", "name", "note"].map((k) => shown?.querySelector(`.nopic-${k}`)?.textContent)).toEqual([kind, "IMG_0001.heic", note]);
  expect(container.querySelector("img.viewer-img")).toBeNull();
  // The next item is tried afresh.
  act(() => root.render(<Viewer {...props} item={row(2)} index={1} />));
  expect(container.querySelector("[data-testid=no-picture]")).toBeNull();
  expect(container.querySelector("img.viewer-img")).not.toBeNull();
});

test("the Plugin menu lists the plugins with a window and runs the one picked; without any it says so", () => {
  const geo = plugin("geo", {}, { name: "Geo" });
  const off = plugin("off", { enabled: false }, { name: "Offline" });
  const onRunPlugin = vi.fn();
  render({ plugins: [geo, off], onRunPlugin });
  const menuButton = () => container.querySelector<HTMLButtonElement>('[data-testid="viewer-plugin"]')!;
  expect(menuButton().title).toBe("Plugin");
  act(() => menuButton().click());
  const items = [...container.querySelectorAll<HTMLButtonElement>(".viewer-menu [role=menuitem]")];
  expect(items.map((b) => b.textContent)).toEqual(["Geo", "Offline"]);
  act(() => items[1].click());
  expect(onRunPlugin).toHaveBeenCalledWith(off);
  expect(container.querySelector(".viewer-menu")).toBeNull();

  render({ plugins: [], onRunPlugin });
  act(() => menuButton().click());
  const none = container.querySelector<HTMLButtonElement>(".viewer-menu [role=menuitem]")!;
  expect(none.textContent).toBe("No plugins with a window installed");
  expect(none.disabled).toBe(true);
});
