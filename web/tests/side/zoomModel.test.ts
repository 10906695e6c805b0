import { describe, expect, it } from "vitest";
import {
  PLACEHOLDER,
  START_VIEW,
  backendTookOpacity,
  fitCaption,
  fitZoom,
  gripSize,
  itemPictureSize,
  movedPastThreshold,
  orientationTransform,
  pannable,
  pinPictureSize,
  wheelFactor,
  zoomOf,
  zoomTo,
  type View,
} from "../../src/views/stage/zoomModel";

const wheel = (deltaY: number, deltaMode = 0, ctrlKey = false, deltaX = 0) => ({ deltaX, deltaY, deltaMode, ctrlKey });

describe("picture size at 100 %", () => {
  it.each([
    // natural, stored width × height, expected
    [{ w: 8192, h: 273 }, 12000, 400, { w: 12000, h: (273 * 12000) / 8192 }], // the preview is smaller than the file
    [{ w: 400, h: 300 }, 400, 300, { w: 400, h: 300 }],
    [{ w: 4096, h: 2731 }, 6000, 4000, { w: 6000, h: 6000 * (2731 / 4096) }],
    [{ w: 2731, h: 4096 }, 4000, 6000, { w: 6000 * (2731 / 4096), h: 6000 }], // upright: the longer side counts
    [{ w: 640, h: 480 }, null, null, { w: 640, h: 480 }], // no stored size: the picture's own pixels
    [{ w: 640, h: 480 }, 0, 0, { w: 640, h: 480 }],
    [{ w: 640, h: 480 }, 2000, null, { w: 2000, h: 1500 }], // one side is enough for the scale
    [null, 12000, 400, PLACEHOLDER], // before the picture loads
    [{ w: 0, h: 0 }, 100, 100, PLACEHOLDER],
  ])("item window: %o with %s × %s", (natural, w, h, want) => {
    const got = itemPictureSize(natural, w, h);
    expect(got.w).toBeCloseTo(want.w, 6);
    expect(got.h).toBeCloseTo(want.h, 6);
    expect(Number.isNaN(got.w) || Number.isNaN(got.h)).toBe(false);
  });

  it.each([
    [{ width: 4000, height: 6000, embedded: true }, { w: 160, h: 120 }, { w: 4000, h: 6000 }],
    [{ width: 4000, height: 6000, embedded: false }, { w: 640, h: 480 }, { w: 640, h: 480 }],
    [{ width: 4000, height: 6000, embedded: false }, null, { w: 4000, h: 6000 }],
    [{ width: null, height: null, embedded: true }, { w: 640, h: 480 }, { w: 640, h: 480 }],
    [{ width: null, height: null, embedded: false }, null, PLACEHOLDER],
    [null, null, PLACEHOLDER],
  ])("pin window: %o loaded as %o", (info, natural, want) => {
    expect(pinPictureSize(info, natural)).toEqual(want);
  });
});

describe("fit", () => {
  it("never enlarges in the item window and enlarges in the pin", () => {
    const small = { w: 400, h: 300 };
    const stage = { w: 1600, h: 1000 };
    expect(fitZoom(small, stage, false)).toBe(1);
    expect(fitZoom(small, stage, true)).toBeCloseTo(1000 / 300, 9);
  });

  it("a 12000 px panorama fits by its width, at least 0.02", () => {
    expect(fitZoom({ w: 12000, h: 400 }, { w: 1200, h: 800 }, false)).toBeCloseTo(0.1, 9);
    expect(fitZoom({ w: 1e6, h: 10 }, { w: 100, h: 100 }, true)).toBe(0.02);
  });

  it("an unmeasured stage does not divide by zero", () => {
    expect(fitZoom({ w: 100, h: 100 }, { w: 0, h: 0 }, true)).toBe(1);
  });
});

describe("zoom about a point", () => {
  it("keeps the point under the pointer in place", () => {
    const v: View = { fit: false, z: 1, ox: 30, oy: -10 };
    const p = { x: 100, y: 50 };
    const next = zoomTo(v, 0.5, 2, p.x, p.y);
    // The picture point under p before: (p - o) / z; after it must map to p again.
    const before = { x: (p.x - v.ox) / v.z, y: (p.y - v.oy) / v.z };
    expect(before.x * next.z + next.ox).toBeCloseTo(p.x, 9);
    expect(before.y * next.z + next.oy).toBeCloseTo(p.y, 9);
    expect(next.fit).toBe(false);
  });

  it("a fitted view counts as offset 0 at the fit zoom", () => {
    const next = zoomTo({ ...START_VIEW, ox: 500, oy: 500 }, 0.25, 1, 40, 0);
    expect(next).toEqual({ fit: false, z: 1, ox: 40 - 40 * 4, oy: 0 });
  });

  it.each([
    [100, 16],
    [0.001, 0.02],
  ])("clamps %s to %s", (z, want) => {
    expect(zoomTo({ fit: false, z: 1, ox: 0, oy: 0 }, 1, z, 0, 0).z).toBe(want);
  });

  it("double-click from fitted to 100 % shows a panorama at its file's width", () => {
    const picture = itemPictureSize({ w: 8192, h: 273 }, 12000, 400);
    const fitZ = fitZoom(picture, { w: 1200, h: 800 }, false);
    const v = zoomTo(START_VIEW, fitZ, 1, 0, 0);
    expect(picture.w * zoomOf(v, fitZ)).toBeCloseTo(12000, 6);
  });
});

describe("wheel", () => {
  it.each([
    [wheel(-1, 1), Math.exp(0.032)], // lines count 16 px each
    [wheel(1, 1), Math.exp(-0.032)],
    [wheel(-3, 1, true), 1.25], // a notch with Ctrl: capped at 25 % up
    [wheel(3, 1, true), 0.8], // and at 20 % down
    [wheel(-100), Math.exp(0.2)],
    [wheel(100), Math.exp(-0.2)],
    [wheel(-10, 0, true), Math.exp(0.1)], // a pinch on the trackpad
    [wheel(1, 2), 0.8], // a page
    [wheel(1, 0, false, -50), Math.exp(0.1)], // the larger delta is the horizontal one
    [wheel(-1e9), 1.25],
    [wheel(0), 1],
  ])("%o zooms by %s", (e, want) => {
    expect(wheelFactor(e, 800)).toBeCloseTo(want, 9);
  });
});

describe("pin pointer and toolbar", () => {
  it.each([
    [2, 0, false],
    [0, 2, false],
    [2, 2, false],
    [3, 0, true],
    [4, 0, true],
    [-3, -1, true],
  ])("a move of %s,%s passes the threshold: %s", (dx, dy, want) => {
    expect(movedPastThreshold(dx, dy)).toBe(want);
  });

  it("pans only a zoomed picture larger than the stage by more than 1 px", () => {
    const stage = { w: 400, h: 300 };
    expect(pannable(START_VIEW, { w: 4000, h: 3000 }, stage)).toBe(false);
    expect(pannable({ fit: false, z: 0.1, ox: 0, oy: 0 }, { w: 4010, h: 3000 }, stage)).toBe(false);
    expect(pannable({ fit: false, z: 0.1, ox: 0, oy: 0 }, { w: 4011, h: 3000 }, stage)).toBe(true);
    expect(pannable({ fit: false, z: 1, ox: 0, oy: 0 }, { w: 300, h: 302 }, stage)).toBe(true);
  });

  it.each([
    [START_VIEW, null],
    [{ fit: false, z: 1.0004, ox: 0, oy: 0 }, "1:1"],
    [{ fit: false, z: 0.9991, ox: 0, oy: 0 }, "1:1"],
    [{ fit: false, z: 1.2345, ox: 0, oy: 0 }, "123%"],
    [{ fit: false, z: 0.05, ox: 0, oy: 0 }, "5%"],
  ])("the fit button of %o reads %s", (v, want) => {
    expect(fitCaption(v)).toBe(want);
  });

  it.each([
    [{ w: 400, h: 300 }, 50, -20, { w: 450, h: 280 }],
    [{ w: 400, h: 300 }, -500, -500, { w: 120, h: 90 }],
  ])("the grip from %o moved %s,%s gives %o", (start, dx, dy, want) => {
    expect(gripSize(start, dx, dy)).toEqual(want);
  });

  it.each([
    [true, true],
    [false, false],
    [null, false], // the back end cannot make the window see-through
    [undefined, false],
    ["true", false],
  ])("opacity answered %s is the back end's own: %s", (answer, want) => {
    expect(backendTookOpacity(answer)).toBe(want);
  });
});

describe("embedded orientation", () => {
  it.each([
    [1, "", false],
    [2, "scaleX(-1)", false],
    [3, "rotate(180deg)", false],
    [4, "scaleY(-1)", false],
    [5, "rotate(90deg) scaleX(-1)", true],
    [6, "rotate(90deg)", true],
    [7, "rotate(-90deg) scaleX(-1)", true],
    [8, "rotate(-90deg)", true],
    [9, "", false],
  ])("orientation %s turns by %j and swaps: %s", (o, transform, swap) => {
    expect(orientationTransform(o)).toEqual({ transform, swap });
  });
});
