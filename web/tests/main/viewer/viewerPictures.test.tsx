// The viewer lets its pictures go: WebKit keeps a picture, decoded, for as
// long as any element holds its source, so an off-screen decode, a prefetched
// neighbour or a shown element that left would each keep one until the next
// garbage collection, which stepping through photos outruns.
import { act } from "react";
import { afterEach, beforeEach, expect, test, vi, type Mock } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import Viewer, { type Props } from "../../../src/views/main/viewer/Viewer";
import { FakeBridge, removeBridge } from "../../fakeBridge";
import { SHARPEN_MS } from "../../../src/views/main/model/viewMath";
import { jpegRow as row } from "../model/rows";
import { closeRoot, container, openRoot, root } from "../render";

// Every element made with `new Image()`, in order.
let made: HTMLImageElement[] = [];
let decode: Mock<() => Promise<void>>;
const decodeBefore = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "decode");

beforeEach(() => {
  setLanguage("en");
  new FakeBridge().install().invoke = (name) => (name === "list_libraries" ? Promise.resolve([]) : new Promise(() => {}));
  made = [];
  const Original = window.Image;
  vi.stubGlobal(
    "Image",
    new Proxy(Original, {
      construct(target, args) {
        const img = Reflect.construct(target, args) as HTMLImageElement;
        made.push(img);
        return img;
      },
    }),
  );
  // A stage of a window's size: the fitted previews are asked for once it is measured.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(DOMRect.fromRect({ width: 1200, height: 800 }));
  decode = vi.fn(() => new Promise<void>(() => {}));
  Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: decode });
  vi.useFakeTimers();
  openRoot();
});

afterEach(() => {
  closeRoot();
  removeBridge();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  if (decodeBefore) Object.defineProperty(HTMLImageElement.prototype, "decode", decodeBefore);
  else delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
});

// The viewer on item `id` of items 1..9, its neighbours beside it.
function props(id: number): Props {
  return {
    item: row(id),
    index: id - 1,
    count: 9,
    prev: id > 1 ? row(id - 1) : null,
    next: id < 9 ? row(id + 1) : null,
    onPrev: vi.fn(),
    onNext: vi.fn(),
    onClose: vi.fn(),
    notedIds: new Set(),
    settings: defaultUiSettings(),
    toast: vi.fn(),
  };
}

const show = (id: number) => act(() => root.render(<Viewer {...props(id)} />));
const close = () => act(() => root.render(<></>));
const shown = () => container.querySelector<HTMLImageElement>(".viewer-img")!;
const holds = (img: HTMLImageElement) => img.hasAttribute("src");
const isPreviewOf = (img: HTMLImageElement, id: number) => (img.getAttribute("src") ?? "").startsWith(`http://preview.localhost/${id}?`);
// The off-screen decodes started so far: the elements decode() was called on.
const decoding = () => decode.mock.contexts as HTMLImageElement[];

// Past the wait before a sharper picture is asked for.
async function runTimers() {
  await act(async () => {
    vi.advanceTimersByTime(SHARPEN_MS + 1);
    await Promise.resolve();
    await Promise.resolve();
  });
}

test("an off-screen decode lets its picture go once the shown element holds it", async () => {
  let done = () => {};
  decode.mockImplementation(
    () =>
      new Promise<void>((resolve) => {
        done = resolve;
      }),
  );
  show(1);
  await runTimers();
  expect(decoding()).toHaveLength(1);
  const [offscreen] = decoding();
  expect(isPreviewOf(offscreen, 1)).toBe(true);
  await act(async () => {
    done();
    await Promise.resolve();
    await Promise.resolve();
  });
  expect(isPreviewOf(shown(), 1)).toBe(true);
  expect(holds(offscreen)).toBe(false);
});

test("an off-screen decode of an item left before it was ready is dropped", async () => {
  show(1);
  await runTimers();
  const [offscreen] = decoding();
  expect(holds(offscreen)).toBe(true);
  show(2);
  expect(holds(offscreen)).toBe(false);
  // The next item's own decode goes on.
  await runTimers();
  expect(decoding().filter(holds).map((img) => isPreviewOf(img, 2))).toEqual([true]);
});

test.each([
  ["a step to the next item", () => show(2)],
  ["the viewer closing", close],
])("the shown element's source is cleared on %s", (_, leave) => {
  show(1);
  const first = shown();
  expect(holds(first)).toBe(true);
  leave();
  expect(first.isConnected).toBe(false);
  expect(holds(first)).toBe(false);
});

test("a neighbour's preview is held while it is the shown item or beside it, and let go after", () => {
  // The off-screen decodes never start here (their timer does not run): every
  // element made is a held preview.
  const held = (id: number) => made.filter((img) => isPreviewOf(img, id));
  show(2);
  expect([1, 2, 3].map((id) => held(id).length)).toEqual([1, 1, 1]);
  const [two] = held(2);
  const [three] = held(3);
  show(3);
  // Item 1 is no neighbour now; 2 and 3 are held by the elements they had.
  expect(held(1)).toEqual([]);
  expect(held(2)).toEqual([two]);
  expect(held(3)).toEqual([three]);
  expect(held(4)).toHaveLength(1);
  show(4);
  expect(holds(two)).toBe(false);
  expect(holds(three)).toBe(true);
  close();
  expect(made.filter(holds)).toEqual([]);
});

test.each([
  ["a step to the next item", () => show(2)],
  ["the viewer closing", close],
])("a video that is left lets its player go on %s: paused, its source cleared and loaded empty", (_, leave) => {
  const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  act(() => root.render(<Viewer {...props(1)} item={row(1, { ext: "mp4", name: "clip.mp4" })} />));
  const video = container.querySelector("video")!;
  expect(video.hasAttribute("src")).toBe(true);
  leave();
  expect(video.isConnected).toBe(false);
  expect(video.hasAttribute("src")).toBe(false);
  expect(pause.mock.contexts).toContain(video);
  expect(load.mock.contexts).toContain(video);
});
