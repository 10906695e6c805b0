import { beforeEach, describe, expect, it } from "vitest";
import { formatTime, nextSpeed, readLoop, readVolume, seekFraction, volumeIcon, writeLoop, writeVolume } from "../../src/views/media/audioModel";

describe("audio player", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [0.5, 0.75],
    [1, 1.25],
    [1.75, 2],
    [2, 0.5], // after 2 the speed returns to 0.5
    [3, 0.5], // an unknown rate starts the list again
  ])("speed %s steps to %s", (rate, want) => {
    expect(nextSpeed(rate)).toBe(want);
  });

  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3723, "1:02:03"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
    [-4, "0:00"],
  ])("%s s reads %s", (s, want) => {
    expect(formatTime(s)).toBe(want);
  });

  it("loop is on unless stored as false; volume is kept between 0 and 1", () => {
    expect(readLoop()).toBe(true);
    writeLoop(false);
    expect(readLoop()).toBe(false);
    localStorage.setItem("quarn.audio.loop", "no");
    expect(readLoop()).toBe(true);
    expect(readVolume()).toBe(1);
    writeVolume(0.25);
    expect(readVolume()).toBe(0.25);
    for (const bad of ["2", "-1", "x", ""]) {
      localStorage.setItem("quarn.audio.volume", bad);
      expect(readVolume()).toBe(1);
    }
  });

  it.each([
    [0.7, false, "high"],
    [0.5, false, "high"],
    [0.49, false, "low"],
    [0, false, "muted"],
    [0.9, true, "muted"],
  ])("volume %s muted %s shows %s", (v, m, want) => {
    expect(volumeIcon(v, m)).toBe(want);
  });

  it.each([
    [150, 100, 200, 0.25],
    [50, 100, 200, 0],
    [400, 100, 200, 1],
    [10, 0, 0, 0],
  ])("a press at %s on a wave from %s, %s wide seeks to %s", (x, left, w, want) => {
    expect(seekFraction(x, left, w)).toBe(want);
  });
});
