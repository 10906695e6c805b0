import { afterEach, beforeEach, expect, test, vi } from "vitest";
import {
  FIRST_GRID_MARK,
  FIRST_THUMBNAIL_MARK,
  THUMBNAIL_ASKED_MARK,
  THUMBNAIL_LOADED_MARK,
  FIRST_THUMBNAIL_WAIT_MS,
  markFirstThumbnail,
  untilFirstThumbnail,
  untilFirstThumbnailOr,
  type MarkHooks,
} from "../src/entry/startupMarks";

let root: HTMLElement;
let marks: string[];
// The painted mark alone: the steps before it have their own test.
const painted = () => marks.filter((m) => m === FIRST_THUMBNAIL_MARK);
let frames: (() => void)[];
let stop: () => void;

const hooks: MarkHooks = {
  afterPaint: (fn) => frames.push(fn),
  mark: (name) => marks.push(name),
};

beforeEach(() => {
  root = document.createElement("div");
  document.body.appendChild(root);
  marks = [];
  frames = [];
  stop = markFirstThumbnail(root, hooks);
});

afterEach(() => {
  stop();
  root.remove();
});

// Mutation records and the decode promise are delivered as microtasks.
const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function paint() {
  const pending = frames;
  frames = [];
  for (const fn of pending) fn();
}

function image(src: string, parent: Element = root): HTMLImageElement {
  const img = document.createElement("img");
  img.src = src;
  parent.appendChild(img);
  return img;
}

function load(img: HTMLImageElement, width = 256) {
  Object.defineProperty(img, "naturalWidth", { configurable: true, value: width });
  img.dispatchEvent(new Event("load"));
}

test("marks once, after the first loaded thumbnail has been painted", async () => {
  const cell = document.createElement("div");
  root.appendChild(cell);
  await flush();
  const first = image("thumb://localhost/7?s=256&v=1&l=abc", cell);
  const second = image("thumb://localhost/8?s=256&v=1&l=abc", cell);
  await flush();
  expect(painted()).toEqual([]);
  load(first);
  await flush();
  expect(painted()).toEqual([]); // loaded, but its frame is not painted yet
  load(second);
  await flush();
  paint();
  expect(painted()).toEqual([FIRST_THUMBNAIL_MARK]);
  paint();
  expect(painted()).toEqual([FIRST_THUMBNAIL_MARK]);
});

test.each([
  ["a picture of another scheme", "app://localhost/logo.png", 256],
  ["a thumbnail that failed (no pixels)", "thumb://localhost/7?s=256", 0],
])("%s does not count", async (_, src, width) => {
  const img = image(src);
  await flush();
  load(img, width);
  await flush();
  paint();
  expect(painted()).toEqual([]);
});

test("a thumbnail removed before its frame was painted does not count; the next one does", async () => {
  const gone = image("thumb://localhost/1");
  await flush();
  load(gone);
  await flush();
  gone.remove();
  paint();
  expect(painted()).toEqual([]);
  const kept = image("thumb://localhost/2");
  await flush();
  load(kept);
  await flush();
  paint();
  expect(painted()).toEqual([FIRST_THUMBNAIL_MARK]);
});

test("an image whose source turns into a thumbnail is watched", async () => {
  const img = image("");
  await flush();
  img.src = "thumb://localhost/3";
  await flush();
  load(img);
  await flush();
  paint();
  expect(painted()).toEqual([FIRST_THUMBNAIL_MARK]);
});

function cell(index: number): HTMLElement {
  const el = document.createElement("div");
  el.dataset.index = String(index);
  return el;
}

test("the grid's first cells are marked once their frame is painted, before any picture", async () => {
  const band = document.createElement("div");
  band.append(cell(0), cell(1));
  root.appendChild(band);
  await flush();
  expect(marks).toEqual([]);
  paint();
  expect(marks).toEqual([FIRST_GRID_MARK]);
  root.appendChild(cell(2));
  await flush();
  paint();
  expect(marks).toEqual([FIRST_GRID_MARK]);
});

// A first screen paints pictures before the grid is up: the grid's own cells are still marked.
test("the grid's first cells are marked when they come after the first painted thumbnail", async () => {
  const picture = image("thumb://localhost/7?s=256&v=1&l=abc");
  await flush();
  load(picture);
  await flush();
  paint();
  expect(marks.filter((m) => m === FIRST_THUMBNAIL_MARK || m === FIRST_GRID_MARK)).toEqual([FIRST_THUMBNAIL_MARK]);
  const grid = cell(0);
  root.appendChild(grid);
  const later = image("thumb://localhost/8?s=256&v=1&l=abc", grid);
  await flush();
  load(later);
  await flush();
  paint();
  paint();
  expect(marks.filter((m) => m === FIRST_THUMBNAIL_MARK || m === FIRST_GRID_MARK)).toEqual([FIRST_THUMBNAIL_MARK, FIRST_GRID_MARK]);
});

test("a cell gone before its frame was painted is not the grid's first; the next one is", async () => {
  const gone = cell(0);
  root.appendChild(gone);
  await flush();
  gone.remove();
  paint();
  expect(marks).toEqual([]);
  root.appendChild(cell(0));
  await flush();
  paint();
  expect(marks).toEqual([FIRST_GRID_MARK]);
});

test("stopping early leaves no grid mark either", async () => {
  root.appendChild(cell(0));
  await flush();
  stop();
  paint();
  expect(marks).toEqual([]);
});

test("stopping early leaves no mark", async () => {
  const img = image("thumb://localhost/4");
  await flush();
  stop();
  load(img);
  await flush();
  paint();
  expect(painted()).toEqual([]);
});

test("the steps before: asked when the first thumbnail enters the page, loaded when its picture arrives", async () => {
  const other = image("app://localhost/logo.png");
  await flush();
  expect(marks).toEqual([]);
  const first = image("thumb://localhost/5");
  const second = image("thumb://localhost/6");
  await flush();
  expect(marks).toEqual([THUMBNAIL_ASKED_MARK]);
  load(other);
  load(second);
  await flush();
  load(first);
  await flush();
  paint();
  expect(marks).toEqual([THUMBNAIL_ASKED_MARK, THUMBNAIL_LOADED_MARK, FIRST_THUMBNAIL_MARK]);
});

test("work waiting for the first thumbnail goes once it is painted, not when it has only loaded", async () => {
  let released = false;
  void untilFirstThumbnail()!.then(() => (released = true));
  const img = image("thumb://localhost/5");
  await flush();
  load(img);
  await flush();
  expect(released).toBe(false);
  paint();
  await flush();
  expect(released).toBe(true);
});

test("work waiting for the first thumbnail goes when none is painted in time", async () => {
  stop();
  vi.useFakeTimers();
  try {
    stop = markFirstThumbnail(root, hooks);
    let released = false;
    void untilFirstThumbnail()!.then(() => (released = true));
    await vi.advanceTimersByTimeAsync(FIRST_THUMBNAIL_WAIT_MS - 1);
    expect(released).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toBe(true);
  } finally {
    vi.useRealTimers();
  }
});

test("a bounded wait for the first thumbnail goes at its bound, or at the paint if that comes first", async () => {
  stop();
  vi.useFakeTimers();
  try {
    stop = markFirstThumbnail(root, hooks);
    const released: string[] = [];
    void untilFirstThumbnailOr(400)!.then(() => released.push("bounded"));
    void untilFirstThumbnailOr(10_000)!.then(() => released.push("long"));
    await vi.advanceTimersByTimeAsync(399);
    expect(released).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toEqual(["bounded"]);
    const img = image("thumb://localhost/5");
    await vi.advanceTimersByTimeAsync(0);
    load(img);
    await vi.advanceTimersByTimeAsync(0);
    paint();
    await vi.advanceTimersByTimeAsync(0);
    expect(released).toEqual(["bounded", "long"]);
  } finally {
    vi.useRealTimers();
  }
});

// A decode that settles when the test says, counted.
function deferredDecode(img: HTMLImageElement): { calls: () => number; settle: () => void } {
  let calls = 0;
  let settle = () => {};
  Object.defineProperty(img, "decode", {
    configurable: true,
    value: () => {
      calls++;
      return new Promise<void>((r) => (settle = r));
    },
  });
  return { calls: () => calls, settle: () => settle() };
}

test("one arrived thumbnail at a time is decoded for the mark; the next only once the first has left the page", async () => {
  const first = image("thumb://localhost/1");
  const second = image("thumb://localhost/2");
  const third = image("thumb://localhost/3");
  const [d1, d2, d3] = [first, second, third].map(deferredDecode);
  await flush();
  load(first);
  load(second);
  load(third);
  await flush();
  expect([d1.calls(), d2.calls(), d3.calls()]).toEqual([1, 0, 0]);
  // The first leaves before its decode is in: the next arrived one still in the page takes over.
  first.remove();
  second.remove();
  d1.settle();
  await flush();
  expect([d2.calls(), d3.calls()]).toEqual([0, 1]);
  paint();
  expect(painted()).toEqual([]);
  d3.settle();
  await flush();
  paint();
  expect(painted()).toEqual([FIRST_THUMBNAIL_MARK]);
});

test("a thumbnail decoded for the mark that leaves before its frame hands over to the next", async () => {
  const first = image("thumb://localhost/1");
  const second = image("thumb://localhost/2");
  const d2 = deferredDecode(second);
  await flush();
  load(first);
  load(second);
  await flush();
  expect(d2.calls()).toBe(0);
  first.remove();
  paint(); // the first's frame: it is gone
  await flush();
  expect(d2.calls()).toBe(1);
  d2.settle();
  await flush();
  paint();
  expect(painted()).toEqual([FIRST_THUMBNAIL_MARK]);
});

test.each([
  ["goes when they asked no thumbnail", false, true],
  ["still waits when they asked one not painted yet", true, false],
])("work waiting for the first thumbnail, once the grid's first cells are painted, %s", async (_, withThumb, want) => {
  let released = false;
  void untilFirstThumbnail()!.then(() => (released = true));
  const first = cell(0);
  if (withThumb) image("thumb://localhost/9", first);
  root.appendChild(first);
  await flush();
  paint();
  await flush();
  expect(marks).toContain(FIRST_GRID_MARK);
  expect(released).toBe(want);
  expect(painted()).toEqual([]);
});
