import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { FakeBridge, removeBridge } from "./fakeBridge";

async function entry() {
  vi.resetModules();
  return {
    kind: await import("../src/entry/windowKind"),
    side: await import("../src/entry/sideHelpers"),
  };
}

afterEach(() => {
  removeBridge();
  window.history.replaceState(null, "", "/");
});

describe("window routing inside the shell", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge();
    bridge.install();
  });

  test.each([
    ["item-42", undefined, "item"],
    ["main", "pinterest-side", "pinterestSide"],
    ["pin-3", undefined, "pin"],
    ["pin-3", "pinterest-side", "pinterestSide"],
    ["item-1", "pinterest-side", "item"],
    ["pinterest", undefined, "main"],
    ["main", undefined, "main"],
    ["pin", undefined, "main"],
  ])("window %s, web view %s shows %s", async (win, view, want) => {
    bridge.windowLabel = win;
    bridge.webviewLabel = view;
    const { kind } = await entry();
    expect(kind.windowKind()).toBe(want);
  });

  test("labels that cannot be read fall through to the main window", async () => {
    bridge.windowLabel = () => {
      throw new Error("no metadata");
    };
    bridge.webviewLabel = () => {
      throw new Error("no metadata");
    };
    const { kind } = await entry();
    expect(kind.windowKind()).toBe("main");
  });

  test("item window info asks for the largest preview with the window's own library key", async () => {
    bridge.on("item_window_info", () => ({ id: 12, name: "a", ext: "jpg", width: 4, height: 3, lib: "k/1" }));
    const { side } = await entry();
    const info = await side.itemWindowInfo();
    expect(bridge.named("item_window_info")[0].args).toEqual({});
    expect(info).toEqual({
      id: 12,
      name: "a",
      ext: "jpg",
      width: 4,
      height: 3,
      lib: "k/1",
      src: "http://preview.localhost/12?s=8192&v=0&l=k%2F1",
    });
  });

  test("info helpers pass rejections on; pin info gets the pin picture URL", async () => {
    bridge.on("pinterest_items", () => Promise.reject("gone")).on("pin_info", () => ({ opacity: 1 }));
    const { side } = await entry();
    await expect(side.pinterestItems()).rejects.toBe("gone");
    expect(await side.pinInfo()).toEqual({ opacity: 1, src: "http://pin.localhost/img" });
  });

  test("closing without window support in the bridge is swallowed", async () => {
    const { side } = await entry();
    await expect(side.closePinWindow()).resolves.toBeUndefined();
    await expect(side.startPinDrag()).resolves.toBeUndefined();
    await expect(side.resizePinWindow(10, 10)).resolves.toBeUndefined();
  });
});

describe("outside the shell", () => {
  test.each([
    ["?item=4", "item"],
    ["?pinterestSide=1", "pinterestSide"],
    ["?pin=2", "pin"],
    ["", "main"],
  ])("query %s shows %s", async (search, want) => {
    window.history.replaceState(null, "", "/" + search);
    const { kind } = await entry();
    expect(kind.windowKind()).toBe(want);
  });

  test("info helpers fail with the plain text; the others resolve", async () => {
    const { side } = await entry();
    await expect(side.itemWindowInfo()).rejects.toBe("not in app");
    await expect(side.pinInfo()).rejects.toBe("not in app");
    await expect(side.pinterestItems()).rejects.toBe("not in app");
    await expect(side.setPinOpacity(0.5)).resolves.toBe(false);
    await expect(side.pinterestHome()).resolves.toBeUndefined();
  });
});

test("an old reload callback's disposer leaves a newer one in place", async () => {
  const { side } = await entry();
  const a = () => {};
  const b = () => {};
  const stopA = side.onPinterestReload(a);
  const stopB = side.onPinterestReload(b);
  stopA();
  expect(window.__qxPinterestReload).toBe(b);
  stopB();
  expect(window.__qxPinterestReload).toBeUndefined();
});

describe("page behaviours", () => {
  test("the context menu is cancelled everywhere but text fields", async () => {
    const { suppressContextMenu } = await import("../src/entry/pageBehaviour");
    document.body.innerHTML = `<input id="i"><textarea id="t"></textarea><div id="d"><span id="s"></span></div>`;
    const stop = suppressContextMenu(window);
    const right = (id: string) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect([right("i"), right("t"), right("d"), right("s")]).toEqual([false, false, true, true]);
    stop();
    document.body.innerHTML = "";
  });

  test("a press puts the pressed element's tooltip away until the pointer leaves it", async () => {
    const { quietTooltipsOnPress } = await import("../src/entry/pageBehaviour");
    document.body.innerHTML = `<button id="b" title="Layout"><span id="icon"></span></button><div id="menu" title="Menu"></div><div id="away"></div>`;
    const stop = quietTooltipsOnPress(window);
    const el = (id: string) => document.getElementById(id)!;
    const titles = () => ["b", "menu"].map((id) => el(id).getAttribute("title"));
    el("icon").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(titles()).toEqual([null, "Menu"]);
    // Moving within the button keeps it quiet; leaving it brings it back.
    el("icon").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: el("b") }));
    expect(titles()).toEqual([null, "Menu"]);
    el("b").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: el("menu") }));
    expect(titles()).toEqual(["Layout", "Menu"]);
    // A title the page set meanwhile is kept.
    el("b").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    el("b").setAttribute("title", "Layout (open)");
    el("b").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: el("away") }));
    expect(titles()).toEqual(["Layout (open)", "Menu"]);
    // A press without a tooltip changes nothing.
    el("away").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(titles()).toEqual(["Layout (open)", "Menu"]);
    stop();
    document.body.innerHTML = "";
  });

  test.each([
    ["a popover", '<div class="popover"><button id="first">Name</button></div>'],
    ["a menu", '<div role="menu"><button id="first">Name</button></div>'],
    ["a filter menu", '<div class="fb-menu fb-list"><button id="first">Name</button></div>'],
  ])("the tooltip of a button that opened %s stays away until it closes", async (_, menu) => {
    const { quietTooltipsOnPress } = await import("../src/entry/pageBehaviour");
    document.body.innerHTML = `<button id="b" title="Sort tags"></button><div id="away"></div><div id="open"></div>`;
    const stop = quietTooltipsOnPress(window);
    const el = (id: string) => document.getElementById(id)!;
    el("b").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    el("open").innerHTML = menu;
    // Into the menu, back across the button, out again: no tooltip over the first item.
    el("b").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: el("first") }));
    el("first").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: el("b") }));
    el("b").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: el("first") }));
    expect(el("b").getAttribute("title")).toBeNull();
    // Closed, the next move brings it back.
    el("open").innerHTML = "";
    el("away").dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }));
    expect(el("b").getAttribute("title")).toBe("Sort tags");
    stop();
    document.body.innerHTML = "";
  });

  test("a page being left takes its views down: a reply that comes later adds no key listener to the window", async () => {
    const { unmountOnPageHide } = await import("../src/entry/pageBehaviour");
    const { createElement, useEffect, useState } = await import("react");
    const { createRoot } = await import("react-dom/client");
    const { act } = await import("react");
    let reply: (n: number) => void = () => {};
    const late = new Promise<number>((r) => (reply = r));
    // Like the main view: a keydown handler re-added on each render, a render on each reply.
    function View() {
      const [n, setN] = useState(0);
      useEffect(() => {
        void late.then(setN);
      }, []);
      useEffect(() => {
        const key = (e: KeyboardEvent) => e.preventDefault();
        window.addEventListener("keydown", key);
        return () => window.removeEventListener("keydown", key);
      }, [n]);
      return null;
    }
    const taken = () => {
      const e = new KeyboardEvent("keydown", { code: "KeyA", ctrlKey: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const host = document.createElement("div");
    const root = createRoot(host);
    const stop = unmountOnPageHide(root, window);
    act(() => root.render(createElement(View)));
    expect(taken()).toBe(true);
    // A page kept for going back stays as it is.
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: true }));
    expect(taken()).toBe(true);
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    expect(taken()).toBe(false);
    await act(async () => {
      reply(1);
      await late;
    });
    expect(taken()).toBe(false);
    stop();
  });

  test("an empty theme becomes gray; a set one stays", async () => {
    const { ensureTheme } = await import("../src/entry/pageBehaviour");
    const el = document.createElement("html");
    ensureTheme(el);
    expect(el.getAttribute("data-theme")).toBe("gray");
    el.setAttribute("data-theme", "dark");
    ensureTheme(el);
    expect(el.getAttribute("data-theme")).toBe("dark");
  });
});

test("a press on a drag area moves the window, but not on no-drag parts or controls", async () => {
  const { installDragRegions } = await import("../src/entry/pageBehaviour");
  document.body.innerHTML = `<div class="drag" id="bar"><span id="title"></span><button id="b"></button>
    <div class="no-drag"><span id="tool"></span></div></div><div id="out"></div>`;
  const start = vi.fn(() => Promise.reject(new Error("no window")));
  const stop = installDragRegions(start, window);
  const press = (id: string, button = 0) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button }));
  press("title");
  press("bar");
  press("bar", 2);
  press("b");
  press("tool");
  press("out");
  expect(start).toHaveBeenCalledTimes(2);
  stop();
  document.body.innerHTML = "";
});
