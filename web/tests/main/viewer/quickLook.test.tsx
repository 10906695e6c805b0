import { act } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { setLanguage } from "../../../src/i18n";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import QuickLook, { quickZoom, type Props } from "../../../src/views/main/viewer/QuickLook";
import { pinch as pinchOver } from "../../pinch";
import { closeRoot, container, openRoot, root } from "../render";


const row = (id: number, over: Partial<ItemRow> = {}): ItemRow => ({
  id,
  folderId: 1,
  path: `/p/${id}.png`,
  name: `shot ${id}.png`,
  ext: "png",
  size: 1,
  mtimeMs: 1,
  width: 800,
  height: 600,
  rating: 0,
  fileId: "",
  missing: false,
  addedAtMs: 0,
  trashed: false,
  ...over,
});

beforeEach(() => {
  setLanguage("en");
  openRoot();
});

afterEach(closeRoot);

function render(over: Partial<Props> = {}): Props {
  const p: Props = {
    item: row(1),
    prev: null,
    next: row(2),
    onPrev: vi.fn(),
    onNext: vi.fn(),
    onClose: vi.fn(),
    settings: defaultUiSettings(),
    ...over,
  };
  act(() => root.render(<QuickLook {...p} />));
  return p;
}

test("the name is the title, else the file name without extension; ends disable their buttons", () => {
  render();
  expect(container.querySelector(".ql-name")!.textContent).toBe("shot 1");
  expect(container.querySelector<HTMLButtonElement>('button[title="Previous (←)"]')!.disabled).toBe(true);
  expect(container.querySelector<HTMLButtonElement>('button[title="Next (→)"]')!.disabled).toBe(false);
  render({ item: row(1, { title: "Harbour" }), prev: row(0), next: null });
  expect(container.querySelector(".ql-name")!.textContent).toBe("Harbour");
  expect(container.querySelector<HTMLButtonElement>('button[title="Next (→)"]')!.disabled).toBe(true);
});

test("a press outside the frame closes; inside it does not", () => {
  const p = render();
  act(() => {
    container.querySelector(".ql-frame")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  expect(p.onClose).not.toHaveBeenCalled();
  act(() => {
    container.querySelector(".ql-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  expect(p.onClose).toHaveBeenCalledTimes(1);
});

test("a transparent picture shows the file itself over a checkerboard when asked", () => {
  render({ settings: { ...defaultUiSettings(), viewerTransparency: "show" } });
  const img = container.querySelector<HTMLImageElement>(".ql-img")!;
  expect(img.classList.contains("checker")).toBe(true);
  expect(img.src).toContain("media");
  render({ settings: defaultUiSettings() });
  expect(container.querySelector<HTMLImageElement>(".ql-img")!.src).toContain("preview");
});

test("zoom stays within 1..8 and recentres at 1", () => {
  const z = quickZoom({ z: 1, ox: 0, oy: 0 }, 2, 100, 50);
  expect(z).toEqual({ z: 2, ox: -100, oy: -50 });
  expect(quickZoom(z, 20, 0, 0).z).toBe(8);
  expect(quickZoom(z, 0.5, 10, 10)).toEqual({ z: 1, ox: 0, oy: 0 });
});

const pinch = (scales: readonly number[], x = 0, y = 0) => pinchOver(container.querySelector(".ql-stage")!, scales, x, y);
const picture = () => container.querySelector<HTMLImageElement>(".ql-img")!;

test.each([
  ["zooms about the fingers, each step counted from the start", [1.5, 2], 40, 30, "translate(-40px, -30px) scale(2)"],
  ["stops at 8", [3, 12], 0, 0, "translate(0px, 0px) scale(8)"],
  ["back to 1 recentres", [2, 0.4], 40, 30, ""],
] as const)("a pinch %s", (_, scales, x, y, transform) => {
  render();
  const events = pinch(scales, x, y);
  expect(events.every((e) => e.defaultPrevented)).toBe(true);
  expect(picture().style.transform).toBe(transform);
});
