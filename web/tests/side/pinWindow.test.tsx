import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../../src/i18n";
import PinWindow from "../../src/views/pin/PinWindow";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";
import { pinch } from "../pinch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let container: HTMLElement;
const makeWindow = () => ({
  close: vi.fn<() => void>(),
  startDragging: vi.fn<() => void>(),
  setSize: vi.fn<(w: number, h: number) => void>(),
});
let shellWindow: ReturnType<typeof makeWindow>;

beforeEach(() => {
  setLanguage("en");
  bridge = new FakeBridge();
  bridge.windowLabel = "pin-3";
  bridge.on("pin_info", () => ({ name: "Sea.jpg", width: 6000, height: 4000, orientation: 1, embedded: false }));
  const installed = bridge.install();
  shellWindow = makeWindow();
  installed.window = shellWindow;
  container = document.createElement("div");
  document.body.appendChild(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  removeBridge();
});

async function mount(): Promise<void> {
  root = createRoot(container);
  await act(async () => {
    root.render(<PinWindow />);
    await settle();
  });
}

const frame = () => container.querySelector<HTMLElement>('[data-testid="pin-frame"]')!;
const stageEl = () => container.querySelector<HTMLElement>('[data-testid="pin-stage"]')!;

async function slide(value: number): Promise<void> {
  const input = container.querySelector<HTMLInputElement>('[data-testid="pin-opacity"]')!;
  await act(async () => {
    // Through the prototype's setter, as a user's change would, so React sees it.
    Reflect.set(HTMLInputElement.prototype, "value", String(value), input);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
  });
}

function pointer(type: string, x: number, y: number): void {
  act(() => {
    stageEl().dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));
  });
}

describe("pin window", () => {
  it("marks the page, names the window and fits the picture", async () => {
    await mount();
    expect(document.documentElement.classList.contains("pin-mode")).toBe(true);
    expect(document.title).toBe("Sea.jpg");
    expect(container.querySelector('[data-testid="pin-fit"]')!.textContent).toBe("");
  });

  it.each([
    ["null (the back end cannot)", () => null, "0.6"],
    ["false", () => false, "0.6"],
    ["a failure", () => Promise.reject("no"), "0.6"],
    ["true (the window itself)", () => true, "1"],
  ])("opacity 60 answered %s sets the page's opacity", async (_what, answer, want) => {
    bridge.on("pin_set_opacity", answer);
    await mount();
    await slide(60);
    expect(bridge.named("pin_set_opacity").map((c) => c.args.value)).toEqual([0.6]);
    expect(frame().style.opacity).toBe(want);
    expect(container.querySelector('[data-testid="pin-opacity"]')!.getAttribute("title")).toBe("Opacity 60%");
    act(() => setLanguage("vi"));
    expect(container.querySelector('[data-testid="pin-opacity"]')!.getAttribute("title")).toBe("Độ trong suốt 60%");
  });

  it("closes itself when it is no pin", async () => {
    bridge.on("pin_info", () => Promise.reject("not a pin window"));
    await mount();
    expect(shellWindow.close).toHaveBeenCalledTimes(1);
  });

  it.each([
    [2, 0],
    [1, 1],
  ])("a press moved %s,%s px does nothing", async (dx, dy) => {
    await mount();
    pointer("pointerdown", 100, 100);
    pointer("pointermove", 100 + dx, 100 + dy);
    pointer("pointerup", 100 + dx, 100 + dy);
    expect(shellWindow.startDragging).not.toHaveBeenCalled();
  });

  it("a 4 px move on a fitted picture drags the window, once", async () => {
    await mount();
    pointer("pointerdown", 100, 100);
    pointer("pointermove", 104, 100);
    pointer("pointermove", 120, 100);
    await act(async () => settle());
    expect(shellWindow.startDragging).toHaveBeenCalledTimes(1);
  });

  it("a pinch zooms from the scale at its start, about the point between the fingers", async () => {
    await mount();
    pinch(stageEl(), [1.5, 2], 40, 30);
    expect(container.querySelector('[data-testid="pin-fit"]')!.textContent).toBe("200%");
    // The stage measures nothing here: the fingers' point is (40, 30) from its centre, and stays put.
    const picture = container.querySelector<HTMLImageElement>('[data-testid="pin-picture"]')!;
    expect([picture.style.left, picture.style.top]).toEqual(["-6040px", "-4030px"]);
  });

  it("Escape closes the window", async () => {
    await mount();
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await act(async () => settle());
    expect(shellWindow.close).toHaveBeenCalledTimes(1);
  });
});
