import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PanelPictureRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import { chooseAfterLoad, groupDigits, removePicture, stepChoice } from "../../src/views/pinterest/panelModel";
import PinterestSide, { COPIED_MS } from "../../src/views/pinterest/PinterestSide";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (key: number, thumb = `data:image/jpeg;base64,AA${key}=`): PanelPictureRow => ({
  key,
  name: `p${key}.jpg`,
  width: 6000,
  height: key * 1000,
  thumb,
});

let bridge: FakeBridge;
let root: Root | null = null;
let container: HTMLElement;
let rows: PanelPictureRow[];

beforeEach(() => {
  setLanguage("en");
  rows = [row(1), row(2), row(3)];
  bridge = new FakeBridge();
  bridge.windowLabel = "pinterest";
  bridge.webviewLabel = "pinterest-side";
  bridge.on("pinterest_items", () => rows.map((r) => ({ ...r })));
  bridge.on("pinterest_copy", () => null);
  bridge.on("pinterest_remove", () => null);
  bridge.on("pinterest_home", () => null);
  bridge.on("pinterest_on_top", () => null);
  bridge.install();
  container = document.createElement("div");
  document.body.appendChild(container);
});

afterEach(() => {
  const mounted = root;
  root = null;
  if (mounted) act(() => mounted.unmount());
  container.remove();
  removeBridge();
  vi.useRealTimers();
});

async function mount(): Promise<void> {
  const made = createRoot(container);
  root = made;
  await act(async () => {
    made.render(<PinterestSide />);
    await settle();
  });
}

const chosenKey = () => Number(container.querySelector<HTMLElement>(".pns-chosen")?.dataset.key);
const tiles = () => [...container.querySelectorAll<HTMLElement>(".pns-tile")].map((e) => Number(e.dataset.key));
const copyButton = () => container.querySelector<HTMLButtonElement>(".pns-copy")!;

async function key(k: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
    await settle();
  });
}

async function click(el: Element): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
    await settle();
  });
}

describe("the list rules", () => {
  it.each([
    ["nothing chosen", [1, 2, 3], null, 3],
    ["the chosen one is gone", [1, 2, 3], 7, 3],
    ["a newer picture arrived", [1, 2, 5], 2, 5],
    ["the chosen one is still the newest", [1, 2, 3], 3, 3],
    ["an older choice with nothing newer", [4, 2, 3], 4, 4],
    ["an empty list keeps the choice", [], 2, 2],
  ])("after a load with %s", (_what, keys, chosen, want) => {
    expect(chooseAfterLoad(keys.map((k) => row(k)), chosen)).toBe(want);
  });

  it("removing the chosen picture chooses the last one; another keeps the choice", () => {
    const list = [row(1), row(2), row(3)];
    expect(removePicture(list, 3, 3)).toEqual({ list: [row(1), row(2)], chosen: 2 });
    expect(removePicture(list, 1, 1).chosen).toBe(3);
    expect(removePicture(list, 2, 1)).toEqual({ list: [row(1), row(3)], chosen: 1 });
    expect(removePicture([row(1)], 1, 1)).toEqual({ list: [], chosen: null });
  });

  it("steps stop at the ends", () => {
    const list = [row(1), row(2), row(3)];
    expect(stepChoice(list, 3, 1)).toBe(3);
    expect(stepChoice(list, 1, -1)).toBe(1);
    expect(stepChoice(list, 2, 1)).toBe(3);
    expect(stepChoice(list, 2, -1)).toBe(1);
  });

  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.000"],
    [6000, "6.000"],
    [1234567, "1.234.567"],
  ])("groups %d as %s", (n, want) => {
    expect(groupDigits(n)).toBe(want);
  });
});

describe("the picture-site side panel", () => {
  it("marks the page, shows the newest picture with its size and names the paste key", async () => {
    await mount();
    expect(document.documentElement.classList.contains("pinterest-side-mode")).toBe(true);
    expect(chosenKey()).toBe(3);
    expect(container.querySelector(".pns-size")!.textContent).toBe("6.000 × 3.000");
    expect(container.querySelector(".pns-howto")!.textContent).toContain("(Ctrl+V)");
    expect(container.querySelector<HTMLImageElement>(".pns-picture")!.draggable).toBe(true);
    expect(tiles()).toEqual([1, 2, 3]);
  });

  it("a picture handed over while open is shown at once through the reload hook", async () => {
    await mount();
    await key("ArrowLeft");
    expect(chosenKey()).toBe(2);
    rows = [...rows, row(4)];
    await act(async () => {
      window.__qxPinterestReload!();
      await settle();
    });
    expect(chosenKey()).toBe(4);
    expect(bridge.named("pinterest_items")).toHaveLength(2);
  });

  it("arrows browse and stop at the ends", async () => {
    await mount();
    await key("ArrowRight");
    expect(chosenKey()).toBe(3);
    await key("ArrowUp");
    await key("ArrowLeft");
    await key("ArrowLeft");
    expect(chosenKey()).toBe(1);
    await key("ArrowDown");
    expect(chosenKey()).toBe(2);
  });

  it("removing the chosen picture sends its number and chooses the last one left", async () => {
    await mount();
    const remove = container.querySelector('.pns-tile[data-key="3"] .pns-tile-remove')!;
    await click(remove);
    expect(bridge.named("pinterest_remove")).toEqual([{ name: "pinterest_remove", args: { key: 3 } }]);
    expect(tiles()).toEqual([1, 2]);
    expect(chosenKey()).toBe(2);
  });

  it("copies the chosen picture by its number, shows Copied for 1.6 s, and Ctrl+C does the same", async () => {
    vi.useFakeTimers();
    await mount();
    await click(copyButton());
    expect(bridge.named("pinterest_copy")).toEqual([{ name: "pinterest_copy", args: { key: 3 } }]);
    expect(copyButton().textContent).toBe("Copied");
    await act(async () => {
      vi.advanceTimersByTime(COPIED_MS - 10);
      await settle();
    });
    expect(copyButton().textContent).toBe("Copied");
    await act(async () => {
      vi.advanceTimersByTime(20);
      await settle();
    });
    expect(copyButton().textContent).toBe("Copy image");
    await key("c", { ctrlKey: true });
    expect(bridge.named("pinterest_copy")).toHaveLength(2);
  });

  it("a failed copy shows why", async () => {
    bridge.on("pinterest_copy", () => Promise.reject("Không đọc được ảnh"));
    await mount();
    await click(copyButton());
    expect(container.querySelector(".pns-error")!.textContent).toBe("Could not copy the image: Không đọc được ảnh");
    expect(copyButton().textContent).toBe("Copy image");
  });

  it("a picture without a thumbnail cannot be copied", async () => {
    rows = [row(1), row(2, "")];
    await mount();
    expect(container.querySelector(".pns-noimage")!.textContent).toBe("Could not read the image");
    expect(copyButton().disabled).toBe(true);
    await key("c", { ctrlKey: true });
    expect(bridge.named("pinterest_copy")).toHaveLength(0);
  });

  it("an empty list says how to hand pictures over", async () => {
    rows = [];
    await mount();
    expect(container.querySelector(".pns-empty")!.textContent).toBe(
      "No images. Select images in Marlun Studio, then open Pinterest Image Search again.",
    );
    expect(container.querySelector(".pns-chosen")).toBeNull();
  });

  it("a failed load shows its text", async () => {
    bridge.on("pinterest_items", () => Promise.reject("not the Pinterest side panel"));
    await mount();
    expect(container.querySelector(".pns-error")!.textContent).toBe("not the Pinterest side panel");
  });

  it("the on-top toggle changes only when the back end agrees", async () => {
    let fail = true;
    bridge.on("pinterest_on_top", () => (fail ? Promise.reject("window not found") : null));
    await mount();
    const toggle = () => container.querySelector<HTMLButtonElement>(".pns-ontop")!;
    await click(toggle());
    expect(toggle().title).toBe("Keep window on top");
    fail = false;
    await click(toggle());
    expect(toggle().title).toBe("Stop keeping window on top");
    expect(bridge.named("pinterest_on_top").map((c) => c.args)).toEqual([{ on: true }, { on: true }]);
    await click(container.querySelector(".pns-home")!);
    expect(bridge.named("pinterest_home")).toHaveLength(1);
  });

  it("leaves the reload hook to whoever replaced it", async () => {
    await mount();
    const other = () => {};
    window.__qxPinterestReload = other;
    const mounted = root!;
    root = null;
    act(() => mounted.unmount());
    expect(window.__qxPinterestReload).toBe(other);
    delete window.__qxPinterestReload;
  });
});
