import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemRow } from "../../src/api/generated/commands";
import { setLanguage } from "../../src/i18n";
import Presentation from "../../src/views/review/Presentation";
import { displayModes, toggleGrayscale } from "../../src/views/review/displayModes";
import {
  SLIDE_MS,
  advancesByTimer,
  clampStart,
  presentationInput,
  presentationKey,
  slideSize,
  stepIndex,
} from "../../src/views/review/presentationModel";
import { FakeBridge, removeBridge, settle } from "../fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("presentation model", () => {
  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0], // the last goes to the first
    [0, 3, -1, 2],
    [0, 1, 1, 0],
    [0, 0, 1, 0],
  ])("from %s of %s by %s is %s", (i, n, by, want) => {
    expect(stepIndex(i, n, by)).toBe(want);
  });

  it.each([
    [true, 1, false, false], // one picture never advances
    [true, 2, false, true],
    [false, 5, false, false], // paused stays
    [true, 5, true, false], // a video moves on when it ends
  ])("playing %s, %s items, on a video %s: timer %s", (playing, n, video, want) => {
    expect(advancesByTimer(playing, n, video)).toBe(want);
  });

  it.each([
    [{ width: 6000, height: 4000 }, 1920, 1, 2560],
    [{ width: 6000, height: 4000 }, 2560, 2, 6000],
    [{ width: 12000, height: 4000 }, 3840, 2, 8192],
    [{ width: 1200, height: 800 }, 3840, 2, 1200],
    [{ width: null, height: null }, 3840, 2, 3000],
  ])("%o on a %s px screen at %s× asks for %s", (row, screen, dpr, want) => {
    expect(slideSize(row, screen, dpr)).toBe(want);
  });

  it.each([
    ["Escape", "close"],
    ["F5", "close"],
    ["ArrowRight", "next"],
    ["ArrowDown", "next"],
    ["PageDown", "next"],
    ["ArrowLeft", "prev"],
    ["PageUp", "prev"],
    [" ", "toggle"],
    ["a", null],
  ])("key %j is %s", (key, want) => {
    expect(presentationKey({ key, ctrlKey: false, metaKey: false })).toBe(want);
  });

  it("shows the targets when more than one, else the whole list from the target", () => {
    expect(presentationInput([7, 3], [1, 3, 5, 7])).toEqual({ ids: [7, 3], start: 0 });
    expect(presentationInput([5], [1, 3, 5, 7])).toEqual({ ids: [1, 3, 5, 7], start: 2 });
    expect(presentationInput([], [1, 3])).toEqual({ ids: [1, 3], start: 0 });
    expect(clampStart(9, 3)).toBe(2);
  });

  it("grayscale flips the body class and the flag", () => {
    const before = displayModes().grayscale;
    toggleGrayscale();
    expect(document.body.classList.contains("is-grayscale")).toBe(!before);
    expect(displayModes().grayscale).toBe(!before);
    toggleGrayscale();
    expect(document.body.classList.contains("is-grayscale")).toBe(before);
  });
});

const row = (id: number): ItemRow => ({ id, name: `p${id}.jpg`, ext: "jpg", width: 600, height: 400, mtimeMs: 1, rating: 0 }) as ItemRow;

describe("presentation view", () => {
  let root: Root;
  let container: HTMLElement;
  let full: boolean;
  let fullscreenCalls: boolean[];
  beforeEach(() => {
    vi.useFakeTimers();
    setLanguage("en");
    full = false;
    fullscreenCalls = [];
    const b = new FakeBridge().install();
    b.window = {
      isFullscreen: () => full,
      setFullscreen: (on: boolean) => {
        fullscreenCalls.push(on);
        full = on;
      },
    };
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    removeBridge();
    vi.useRealTimers();
  });
  const pos = () => container.querySelector<HTMLElement>('[data-testid="presentation"]')?.dataset.pos;
  const show = async (ids: number[], start = 0) => {
    await act(async () => {
      root.render(<Presentation ids={ids} start={start} rowOf={row} onClose={() => {}} />);
      await settle();
    });
  };
  const press = (key: string) =>
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    });

  it("advances every 5 s and wraps; paused it stays", async () => {
    await show([1, 2, 3], 2);
    expect(pos()).toBe("2");
    act(() => {
      vi.advanceTimersByTime(SLIDE_MS);
    });
    expect(pos()).toBe("0");
    press(" ");
    act(() => {
      vi.advanceTimersByTime(SLIDE_MS * 5);
    });
    expect(pos()).toBe("0");
    expect(container.querySelector('[data-testid="pres-play"]')!.getAttribute("title")).toBe("Play (Space)");
  });

  it("one picture never advances", async () => {
    await show([4]);
    act(() => {
      vi.advanceTimersByTime(SLIDE_MS * 3);
    });
    expect(pos()).toBe("0");
    expect(container.querySelector('[data-testid="pres-position"]')!.textContent).toBe("1 / 1");
  });

  it("goes full screen and leaves it on close", async () => {
    await show([1, 2]);
    expect(fullscreenCalls).toEqual([true]);
    await act(async () => {
      root.render(<></>);
      await settle();
    });
    expect(fullscreenCalls).toEqual([true, false]);
  });

  it("already full screen stays full screen after closing", async () => {
    full = true;
    await show([1, 2]);
    await act(async () => {
      root.render(<></>);
      await settle();
    });
    expect(fullscreenCalls).toEqual([]);
    expect(full).toBe(true);
  });
});
