import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../../src/i18n";
import ItemWindow from "../../src/views/item/ItemWindow";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let container: HTMLElement;
let close: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  setLanguage("en");
  bridge = new FakeBridge();
  bridge.windowLabel = "item-1";
  const installed = bridge.install();
  close = vi.fn<() => void>();
  installed.window = { close };
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  removeBridge();
});

async function mount(): Promise<void> {
  await act(async () => {
    root.render(<ItemWindow />);
    await settle();
  });
}

// jsdom decodes no pictures: the load is announced with the sizes a preview would have.
function load(width: number, height: number, testid = "item-picture"): void {
  const img = container.querySelector<HTMLImageElement>(`[data-testid="${testid}"]`)!;
  Object.defineProperty(img, "naturalWidth", { value: width });
  Object.defineProperty(img, "naturalHeight", { value: height });
  act(() => {
    img.dispatchEvent(new Event("load"));
  });
}

const press = (key: string, ctrlKey = false) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true }));
  });

describe("item window", () => {
  it("'1' shows a 12000 px panorama 12000 px wide though its preview is 8192", async () => {
    bridge.on("item_window_info", () => ({ id: 5, lib: "00000000000000aa", name: "Pano.jpg", ext: "jpg", width: 12000, height: 400 }));
    await mount();
    expect(document.title).toBe("Pano.jpg");
    load(8192, 273);
    press("1");
    const img = container.querySelector<HTMLImageElement>('[data-testid="item-picture"]')!;
    expect(parseFloat(img.style.width)).toBeCloseTo(12000, 3);
    expect(container.querySelector('[data-testid="item-zoom"]')!.textContent).toBe("100%");
    expect(img.getAttribute("src")).toContain("s=8192&v=0&l=00000000000000aa");
  });

  it("without stored sizes 100 % is the picture's own pixels, never NaN", async () => {
    bridge.on("item_window_info", () => ({ id: 5, lib: "k", name: "a.png", ext: "png", width: null, height: null }));
    await mount();
    load(640, 480);
    press("1");
    const img = container.querySelector<HTMLImageElement>('[data-testid="item-picture"]')!;
    expect(img.style.width).toBe("640px");
    expect(img.style.height).toBe("480px");
    expect(img.style.visibility).toBe("visible");
  });

  describe("a 24 MP photo: a window-sized first picture, then the full one", () => {
    const first = () => container.querySelector<HTMLImageElement>('[data-testid="item-first-picture"]');
    const full = () => container.querySelector<HTMLImageElement>('[data-testid="item-picture"]')!;
    beforeEach(() => {
      bridge.on("item_window_info", () => ({ id: 7, lib: "k/2", name: "big.jpg", ext: "jpg", width: 6000, height: 4000 }));
    });

    it("both are asked at once; the full one waits for the first, then replaces it", async () => {
      await mount();
      expect(first()!.getAttribute("src")).toContain("/7?s=2560&v=0&l=k%2F2");
      expect(full().getAttribute("src")).toContain("/7?s=8192&v=0&l=k%2F2");
      // The full one arrives first: it stays hidden until the first is shown.
      load(6000, 4000);
      expect(full().style.visibility).toBe("hidden");
      expect(first()!.style.visibility).toBe("hidden");
      load(2560, 1707, "item-first-picture");
      await act(async () => settle());
      expect(first()).toBeNull();
      expect(full().style.visibility).toBe("visible");
      press("1");
      expect(parseFloat(full().style.width)).toBeCloseTo(6000, 3);
    });

    it("100 % is the file's pixels while only the first picture is there", async () => {
      await mount();
      load(2560, 1707, "item-first-picture");
      expect(first()!.style.visibility).toBe("visible");
      press("1");
      expect(parseFloat(first()!.style.width)).toBeCloseTo(6000, 3);
      expect(container.querySelector('[data-testid="item-zoom"]')!.textContent).toBe("100%");
    });

    it("a first picture that fails leaves the full one to show; a full one that fails says so", async () => {
      await mount();
      act(() => {
        first()!.dispatchEvent(new Event("error"));
      });
      expect(first()).toBeNull();
      expect(container.textContent).not.toContain("Could not open this item");
      load(6000, 4000);
      await act(async () => settle());
      expect(full().style.visibility).toBe("visible");
      act(() => {
        full().dispatchEvent(new Event("error"));
      });
      expect(container.textContent).toContain("Could not open this item");
    });

    it("a photo too small to gain from it gets none", async () => {
      bridge.on("item_window_info", () => ({ id: 8, lib: "k", name: "s.jpg", ext: "jpg", width: 2000, height: 1500 }));
      await mount();
      expect(first()).toBeNull();
      load(2000, 1500);
      await act(async () => settle());
      expect(full().style.visibility).toBe("visible");
    });
  });

  it("a failure says so", async () => {
    bridge.on("item_window_info", () => Promise.reject("Cửa sổ không có ảnh"));
    await mount();
    expect(container.textContent).toContain("Could not open this item");
  });

  it.each([
    ["Escape", false],
    ["w", true],
  ])("%s (Ctrl %s) closes the window", async (key, ctrl) => {
    bridge.on("item_window_info", () => ({ id: 5, lib: "k", name: "a.jpg", ext: "jpg", width: 10, height: 10 }));
    await mount();
    press(key, ctrl);
    await act(async () => settle());
    expect(close).toHaveBeenCalledTimes(1);
  });
});
