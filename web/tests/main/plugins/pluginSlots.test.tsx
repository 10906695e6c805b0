import { act, createRef } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { PluginBounds } from "../../../src/api/plugins";
import PluginSlots, { HIDDEN } from "../../../src/views/main/inspector/PluginSlots";
import { closeRoot, container, openRoot, root } from "../render";
import { plugin, settle } from "./fixtures";

let sent: [string, PluginBounds][];
const send = (id: string, b: PluginBounds) => {
  sent.push([id, b]);
  return Promise.resolve(null);
};

const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

let slotTop = 100;
const frame = () => act(async () => {
  await new Promise((r) => requestAnimationFrame(() => r(null)));
  await settle();
});

beforeEach(() => {
  sent = [];
  slotTop = 100;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    return this.classList.contains("ins-plugin-slot") ? rect(10, slotTop, 200, 120) : rect(0, 0, 300, 500);
  });
  openRoot();
});

afterEach(() => {
  closeRoot();
  vi.restoreAllMocks();
});

const panel = (height?: number) => ({ inspector: { entry: "i.html", extensions: ["jpg"], height } });

test("each slot carries the plugin's name and height, tells its place once, and hides when it goes away", async () => {
  const clip = createRef<HTMLDivElement>();
  const plugins = [plugin("a", {}, { name: "Alpha", ...panel(300) }), plugin("b", {}, panel())];
  const draw = (list: typeof plugins) =>
    act(() =>
      root.render(
        <div ref={clip}>
          <PluginSlots plugins={list} clipRef={clip} send={send} />
        </div>,
      ),
    );
  draw(plugins);
  const slots = [...container.querySelectorAll<HTMLElement>(".ins-plugin-slot")];
  expect(slots.map((s) => [s.title, s.style.height])).toEqual([
    ["Alpha", "300px"],
    ["B", "120px"],
  ]);
  await frame();
  const visible = { x: 10, y: 100, w: 200, h: 120, visible: true };
  expect(sent).toEqual([
    ["a", visible],
    ["b", visible],
  ]);

  // A window resize with nothing moved sends nothing; a scroll that moves the slot sends the new place.
  act(() => {
    window.dispatchEvent(new Event("resize"));
  });
  await frame();
  expect(sent).toHaveLength(2);
  slotTop = 450;
  act(() => {
    container.dispatchEvent(new Event("scroll"));
  });
  await frame();
  expect(sent.slice(2)).toEqual([
    ["a", { x: 10, y: 450, w: 200, h: 50, visible: true }],
    ["b", { x: 10, y: 450, w: 200, h: 50, visible: true }],
  ]);

  draw([plugins[0]]);
  await settle();
  expect(sent.at(-1)).toEqual(["b", HIDDEN]);
});

test("a slot covered by another element (a menu) hides the view", async () => {
  const clip = createRef<HTMLDivElement>();
  const cover = document.createElement("div");
  document.body.appendChild(cover);
  // jsdom lays nothing out; the probe answers as a menu over the slot's right side would.
  Object.defineProperty(document, "elementFromPoint", {
    configurable: true,
    value: (x: number) => (x > 150 ? cover : container.querySelector(".ins-plugin-slot")),
  });
  try {
    act(() =>
      root.render(
        <div ref={clip}>
          <PluginSlots plugins={[plugin("a", {}, panel())]} clipRef={clip} send={send} />
        </div>,
      ),
    );
    await frame();
    expect(sent).toEqual([["a", HIDDEN]]);
  } finally {
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
    cover.remove();
  }
});
