// The picture site's Save bar (src/site/pinterestPage.js), run as the
// application runs it: its three names filled in, in a document of the site,
// with a window whose message handler records what the bar posts.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { runInThisContext } from "node:vm";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

const SCRIPT = readFileSync(join(import.meta.dirname, "../../src/site/pinterestPage.js"), "utf8");
const TOKEN = "0123456789abcdef0123456789abcdef";
const PICTURES = "https://i.pinimg.com/";
const LABELS = {
  title: "Pinterest",
  save: "Save",
  saving: "Saving…",
  savedShort: "Saved",
  saved: "Saved to Marlun Studio",
  duplicate: "Already there",
  failed: "Could not save",
  busy: "Too fast",
  open: "Open in browser",
};

type Listener = (e: unknown) => void;
interface FakeWindow {
  top: unknown;
  location: { href: string };
  innerWidth: number;
  innerHeight: number;
  webkit: { messageHandlers: Record<string, { postMessage: (a: unknown) => void }> };
  requestAnimationFrame: (fn: () => void) => number;
  setTimeout: typeof setTimeout;
  clearTimeout: typeof clearTimeout;
  setInterval: typeof setInterval;
  addEventListener: (type: string, fn: Listener) => void;
  __qxPinInit?: boolean;
  __qxPinDone?: (n: number, result: string) => void;
}

let posted: string[];
let frames: (() => void)[];
let windowListeners: Map<string, Listener[]>;
let documentListeners: Map<string, Listener[]>;
let win: FakeWindow;
let shadow: ShadowRoot | null;
let stack: Element[];

function install(): void {
  const text = SCRIPT.replaceAll("__QX_LABELS__", JSON.stringify(LABELS))
    .replaceAll("__QX_TOKEN__", JSON.stringify(TOKEN))
    .replaceAll("__QX_SITE__", JSON.stringify({ pictures: PICTURES, bridge: "pin.invalid", handler: "pin" }));
  (runInThisContext(`(function (window) {\n${text}\n})`) as (w: unknown) => void)(win);
}

beforeEach(() => {
  vi.useFakeTimers();
  posted = [];
  frames = [];
  windowListeners = new Map();
  documentListeners = new Map();
  stack = [];
  shadow = null;
  const record = (into: Map<string, Listener[]>) => (type: string, fn: Listener) => {
    into.set(type, [...(into.get(type) ?? []), fn]);
  };
  win = {
    top: null,
    location: { href: "https://www.pinterest.com/search/pins/?q=sea#top" },
    innerWidth: 1000,
    innerHeight: 800,
    webkit: { messageHandlers: { pin: { postMessage: (a) => posted.push(String(a)) } } },
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout,
    clearTimeout,
    setInterval,
    addEventListener: record(windowListeners),
  };
  win.top = win;
  vi.spyOn(document, "addEventListener").mockImplementation(record(documentListeners) as never);
  const attach = Object.getOwnPropertyDescriptor(Element.prototype, "attachShadow")!.value as (
    this: Element,
    init: ShadowRootInit,
  ) => ShadowRoot;
  vi.spyOn(HTMLElement.prototype, "attachShadow").mockImplementation(function (this: HTMLElement, init) {
    shadow = attach.call(this, init);
    return shadow;
  });
  Object.defineProperty(document, "elementsFromPoint", { configurable: true, value: () => stack });
  document.body.innerHTML = "";
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.documentElement.querySelectorAll(":scope > div").forEach((e) => e.remove());
});

function picture(src: string, { w = 236, h = 300, srcset = "", alt = "", link = "" } = {}): HTMLImageElement {
  const img = document.createElement("img");
  img.src = src;
  if (srcset) img.setAttribute("srcset", srcset);
  if (alt) img.alt = alt;
  img.getBoundingClientRect = () => ({ left: 100, top: 100, right: 100 + w, bottom: 100 + h, width: w, height: h }) as DOMRect;
  if (link) {
    const a = document.createElement("a");
    a.href = link;
    a.append(img);
    document.body.append(a);
  } else {
    document.body.append(img);
  }
  return img;
}

const fire = (from: Map<string, Listener[]>, type: string, e: unknown) => (from.get(type) ?? []).forEach((fn) => fn(e));
const trusted = (more: Record<string, unknown> = {}) => ({
  isTrusted: true,
  preventDefault: vi.fn(),
  stopPropagation: vi.fn(),
  ...more,
});

// The pointer over `el` (the stack under it from the top), one frame later.
function hover(...under: Element[]): void {
  stack = under;
  fire(documentListeners, "mousemove", trusted({ clientX: 150, clientY: 150 }));
  frames.splice(0).forEach((fn) => fn());
}
const press = (key: string, more: Record<string, unknown> = {}) => {
  const e = trusted({ key, target: document.body, ...more });
  fire(windowListeners, "keydown", e);
  return e;
};
const host = () => document.documentElement.querySelector<HTMLElement>(":scope > div")!;
const saveLabel = () => shadow!.querySelectorAll("button")[0].querySelectorAll("span")[1].textContent;
const query = (address: string) => Object.fromEntries(new URL(address).searchParams);

describe("the picture site's Save bar", () => {
  test("runs once per document and only in the top frame", () => {
    install();
    install();
    expect(document.documentElement.querySelectorAll(":scope > div")).toHaveLength(2);
    delete win.__qxPinInit;
    win.top = {};
    install();
    expect(document.documentElement.querySelectorAll(":scope > div")).toHaveLength(2);
  });

  test.each([
    ["the largest w descriptor", `${PICTURES}236x/a.jpg 236w, ${PICTURES}736x/a.jpg 736w, ${PICTURES}474x/a.jpg 474w`, `${PICTURES}736x/a.jpg`],
    ["x descriptors, the earlier on a tie", `${PICTURES}1/a.jpg 2x, ${PICTURES}2/a.jpg 2x`, `${PICTURES}1/a.jpg`],
    ["another host never wins", `https://evil.example/a.jpg 4000w, ${PICTURES}474x/a.jpg 474w`, `${PICTURES}474x/a.jpg`],
    ["no descriptor or 0 never wins", `${PICTURES}big/a.jpg, ${PICTURES}zero/a.jpg 0w`, `${PICTURES}236x/a.jpg`],
  ])("saves %s of the srcset", (_what, srcset, want) => {
    install();
    const img = picture(`${PICTURES}236x/a.jpg`, { srcset });
    hover(img);
    press("s");
    expect(posted).toHaveLength(1);
    expect(query(posted[0]).img).toBe(want);
  });

  test("a save carries the token, the number, the picture, its pin page and its title, in that order", () => {
    install();
    const img = picture(`${PICTURES}236x/b.jpg`, { alt: "Sea at dusk", link: "https://www.pinterest.com/pin/123/?utm=x#c" });
    hover(img);
    press("S");
    const url = new URL(posted[0]);
    expect(`${url.protocol}//${url.host}${url.pathname}`).toBe("https://pin.invalid/save");
    expect([...url.searchParams.keys()]).toEqual(["t", "n", "img", "page", "title"]);
    expect(query(posted[0])).toEqual({
      t: TOKEN,
      n: "1",
      img: `${PICTURES}236x/b.jpg`,
      page: "https://www.pinterest.com/pin/123/",
      title: "Sea at dusk",
    });
  });

  test("without a pin link the page is the document's address without its fragment; O opens it", () => {
    install();
    hover(picture(`${PICTURES}236x/c.jpg`));
    press("o");
    expect(posted).toEqual([
      `https://pin.invalid/open?t=${TOKEN}&page=${encodeURIComponent("https://www.pinterest.com/search/pins/?q=sea")}`,
    ]);
  });

  test("the answer sets the status: saved stays saved, failed can be saved again under the next number", () => {
    install();
    const img = picture(`${PICTURES}236x/d.jpg`);
    hover(img);
    press("s");
    expect(saveLabel()).toBe("Saving…");
    press("s");
    expect(posted).toHaveLength(1);
    win.__qxPinDone!(1, "failed");
    expect(saveLabel()).toBe("Save");
    press("s");
    expect(query(posted[1]).n).toBe("2");
    win.__qxPinDone!(2, "duplicate");
    expect(saveLabel()).toBe("Saved");
  });

  test.each([
    ["saved", "Saved to Marlun Studio"],
    ["duplicate", "Already there"],
    ["busy", "Too fast"],
    ["something else", "Could not save"],
  ])("the answer %s shows %s", (result, text) => {
    install();
    hover(picture(`${PICTURES}236x/e.jpg`));
    press("s");
    win.__qxPinDone!(1, result);
    const toast = document.documentElement.querySelectorAll<HTMLElement>(":scope > div")[1];
    expect(toast.textContent).toBe(text);
    vi.advanceTimersByTime(2600);
    expect(toast.style.display).toBe("none");
  });

  test("an answer to a number not pending changes nothing", () => {
    install();
    hover(picture(`${PICTURES}236x/f.jpg`));
    press("s");
    win.__qxPinDone!(7, "saved");
    expect(saveLabel()).toBe("Saving…");
  });

  test("events the user did not make are ignored", () => {
    install();
    const img = picture(`${PICTURES}236x/g.jpg`);
    hover(img);
    fire(windowListeners, "keydown", new KeyboardEvent("keydown", { key: "s" }));
    fire(documentListeners, "mousemove", new MouseEvent("mousemove", { clientX: 1, clientY: 1 }));
    expect(frames).toHaveLength(0);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    shadow!.querySelectorAll("button")[0].dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(posted).toEqual([]);
  });

  test("S while typing, with a modifier or on auto-repeat saves nothing", () => {
    install();
    hover(picture(`${PICTURES}236x/h.jpg`));
    const input = document.createElement("input");
    for (const more of [{ target: input }, { ctrlKey: true }, { altKey: true }, { metaKey: true }, { repeat: true }]) {
      const e = press("s", more);
      expect(e.preventDefault).not.toHaveBeenCalled();
    }
    expect(posted).toEqual([]);
  });

  test("the token never reaches the document", () => {
    install();
    hover(picture(`${PICTURES}236x/i.jpg`));
    press("s");
    expect(posted[0]).toContain(TOKEN);
    expect(document.documentElement.outerHTML).not.toContain(TOKEN);
    expect(shadow!.innerHTML).not.toContain(TOKEN);
  });

  test.each([
    ["89 × 200", 89, 200, false],
    ["90 × 90", 90, 90, true],
  ])("a picture of %s gets a bar: %s", (_what, w, h, want) => {
    install();
    hover(picture(`${PICTURES}236x/j.jpg`, { w, h }));
    expect(host().style.display === "block").toBe(want);
  });

  test("a picture on another host gets no bar", () => {
    install();
    hover(picture("https://i.pinimg.com.evil.example/236x/k.jpg"));
    expect(host().style.display).toBe("none");
  });

  test("a picture under a dialog gets no bar; one inside the dialog does", () => {
    install();
    const behind = picture(`${PICTURES}236x/l.jpg`);
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    const inside = document.createElement("p");
    dialog.append(inside);
    document.body.append(dialog);
    hover(inside, behind);
    expect(host().style.display).toBe("none");
    const own = picture(`${PICTURES}236x/m.jpg`);
    dialog.append(own);
    hover(own, dialog);
    expect(host().style.display).toBe("block");
  });

  test("the bar hides 250 ms after the pointer left the picture, and stays over the bar itself", () => {
    install();
    const img = picture(`${PICTURES}236x/n.jpg`);
    hover(img);
    hover(host());
    vi.advanceTimersByTime(1000);
    expect(host().style.display).toBe("block");
    hover(document.body);
    vi.advanceTimersByTime(200);
    hover(document.body);
    vi.advanceTimersByTime(200);
    expect(host().style.display).toBe("block");
    vi.advanceTimersByTime(60);
    expect(host().style.display).toBe("none");
    press("s");
    expect(posted).toEqual([]);
  });

  test("the bar sits at the picture's bottom left, kept inside the viewport", () => {
    install();
    hover(picture(`${PICTURES}236x/o.jpg`));
    expect(host().style.transform).toBe("translate(108px, 356px)");
  });
});
