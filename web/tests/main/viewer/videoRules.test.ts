import { afterEach, describe, expect, test } from "vitest";
import { loopsShort, resumePosition, storePosition, videoKey, type Playable } from "../../../src/views/main/model/videoRules";

afterEach(() => localStorage.clear());

describe("remembered positions", () => {
  test("a middle position is stored with two decimals and resumed", () => {
    storePosition(5, 12.3456, 60);
    expect(localStorage.getItem("quarn.video.pos.5")).toBe("12.35");
    expect(resumePosition(5, 60)).toBeCloseTo(12.35);
  });

  test.each([
    [0.5, 60],
    [59.5, 60],
  ])("a stop at %f of %f removes the stored value", (t, duration) => {
    storePosition(5, 30, 60);
    storePosition(5, t, duration);
    expect(localStorage.getItem("quarn.video.pos.5")).toBeNull();
  });

  test("a stored position too close to the end is not resumed", () => {
    localStorage.setItem("quarn.video.pos.9", "9.5");
    expect(resumePosition(9, 10)).toBeNull();
    expect(resumePosition(9, 11)).toBe(9.5);
    localStorage.setItem("quarn.video.pos.9", "junk");
    expect(resumePosition(9, 100)).toBeNull();
  });

  test("only clips of 30 seconds or less loop, and only when asked", () => {
    expect(loopsShort(30, true)).toBe(true);
    expect(loopsShort(30.5, true)).toBe(false);
    expect(loopsShort(10, false)).toBe(false);
    expect(loopsShort(Number.NaN, true)).toBe(false);
  });
});

function player(over: Partial<Playable> = {}): Playable & { plays: number } {
  const p = {
    paused: true,
    currentTime: 10,
    duration: 20,
    volume: 0.5,
    muted: true,
    plays: 0,
    play() {
      p.plays++;
      p.paused = false;
    },
    pause() {
      p.paused = true;
    },
    ...over,
  };
  return p;
}

const k = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}, code = "") => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("video keys", () => {
  test("Space toggles play only where it is not the close key", () => {
    const p = player();
    expect(videoKey(p, k(" ", {}, "Space"), true)).toBe(true);
    expect(p.paused).toBe(false);
    expect(videoKey(p, k(" ", {}, "Space"), false)).toBe(false);
    expect(p.paused).toBe(false);
  });

  test("volume moves by 0.1, rounded and clamped; raising it unmutes", () => {
    const p = player({ volume: 0.95 });
    videoKey(p, k("ArrowUp", { ctrlKey: true }), true);
    expect(p.volume).toBe(1);
    expect(p.muted).toBe(false);
    p.volume = 0.07;
    p.muted = true;
    videoKey(p, k("ArrowDown", { metaKey: true }), true);
    expect(p.volume).toBe(0);
    expect(p.muted).toBe(true);
  });

  test("seeking is clamped to the video; frame steps pause first", () => {
    const p = player({ currentTime: 18, paused: false });
    videoKey(p, k("ArrowRight", { ctrlKey: true }), true);
    expect(p.currentTime).toBe(20);
    p.currentTime = 2;
    videoKey(p, k("ArrowLeft", { ctrlKey: true }), true);
    expect(p.currentTime).toBe(0);
    p.currentTime = 1;
    p.paused = false;
    videoKey(p, k("]", {}, "BracketRight"), true);
    expect(p.paused).toBe(true);
    expect(p.currentTime).toBeCloseTo(1 + 1 / 30);
    videoKey(p, k("{", { shiftKey: true }, "BracketLeft"), true);
    expect(p.currentTime).toBeCloseTo(1 + 1 / 30 - 10 / 30);
  });

  test("Alt turns every key off", () => {
    const p = player();
    expect(videoKey(p, k(" ", { altKey: true }, "Space"), true)).toBe(false);
    expect(videoKey(p, k("ArrowUp", { altKey: true, ctrlKey: true }), true)).toBe(false);
    expect(p.paused).toBe(true);
    expect(p.volume).toBe(0.5);
  });
});
