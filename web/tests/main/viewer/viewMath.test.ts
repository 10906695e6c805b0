import { describe, expect, test } from "vitest";
import {
  RememberedViews,
  fittedScale,
  neededPreview,
  pagingDirection,
  panAxis,
  scaleToSlider,
  sliderToScale,
  startView,
  stepScale,
  turned,
  wheelPixels,
  wheelZoomFactor,
  zoomAbout,
} from "../../../src/views/main/model/viewMath";

const stage = { w: 1220, h: 820 };

describe("zoom steps", () => {
  test.each([
    [1, 1, 1.25],
    [7, 1, 8],
    [8, 1, 8],
    [0.3, 1, 0.5],
    [1.2505, 1, 1.5],
    [1, -1, 0.5],
    [0.05, -1, 0.05],
    [0.06, -1, 0.05],
    [8, -1, 4],
    [1.0005, -1, 0.5],
  ])("from %f by %i goes to %f", (z, dir, want) => {
    expect(stepScale(z, dir)).toBe(want);
  });
});

describe("opening view", () => {
  test("a fitted picture is never enlarged and keeps a margin", () => {
    expect(fittedScale(stage, { w: 300, h: 200 })).toBe(1);
    expect(fittedScale(stage, { w: 4000, h: 2000 })).toBeCloseTo(1200 / 4000);
    expect(fittedScale(stage, turned({ w: 4000, h: 2000 }, 1))).toBeCloseTo(800 / 4000);
    expect(fittedScale({ w: 100, h: 100 }, { w: 100000, h: 100 })).toBe(0.05);
  });

  test("a 1000 × 4000 picture opens at full width, showing its top", () => {
    const v = startView(stage, { w: 1000, h: 4000 }, "auto");
    expect(v.fit).toBe(false);
    expect(v.z).toBe(1);
    // The image top touches the stage top.
    expect(v.oy - (4000 * v.z) / 2).toBeCloseTo(-stage.h / 2);
  });

  test("a wide stage caps the width fit at 1; a narrow one scales the width down", () => {
    expect(startView({ w: 520, h: 400 }, { w: 1000, h: 4000 }, "auto").z).toBeCloseTo(0.5);
  });

  test.each([
    [1000, 1500],
    [959, 2000],
    [319, 2000],
  ])("a %i × %i picture opens fitted", (w, h) => {
    const v = startView(stage, { w, h }, "auto");
    expect(v.fit).toBe(true);
    expect(v.z).toBeCloseTo(fittedScale(stage, { w, h }));
  });

  test("the 100 setting opens at scale 1 in the middle", () => {
    expect(startView(stage, { w: 6000, h: 4000 }, "100")).toEqual({ fit: false, z: 1, ox: 0, oy: 0 });
  });
});

describe("zoom about a point", () => {
  test("the image point under the pointer stays put", () => {
    const v = { fit: true, z: 0.5, ox: 10, oy: -20 };
    const cx = 200;
    const cy = -100;
    const imageX = (cx - v.ox) / v.z;
    const imageY = (cy - v.oy) / v.z;
    const n = zoomAbout(v, 2, cx, cy);
    expect(n.fit).toBe(false);
    expect(n.ox + imageX * n.z).toBeCloseTo(cx);
    expect(n.oy + imageY * n.z).toBeCloseTo(cy);
  });

  test("the scale is clamped", () => {
    expect(zoomAbout({ fit: false, z: 4, ox: 0, oy: 0 }, 100, 0, 0).z).toBe(8);
    expect(zoomAbout({ fit: false, z: 0.1, ox: 0, oy: 0 }, 0.001, 0, 0).z).toBe(0.05);
  });
});

describe("slider", () => {
  test.each([
    [5, 0.05],
    [50, 0.5],
    [100, 1],
    [150, 4.5],
    [200, 8],
  ])("unit %i is scale %f and back", (u, s) => {
    expect(sliderToScale(u)).toBeCloseTo(s);
    expect(scaleToSlider(s)).toBe(u);
  });
});

describe("wheel", () => {
  test("lines count 16 pixels, pages a stage height", () => {
    expect(wheelPixels(3, 0, 800)).toBe(3);
    expect(wheelPixels(3, 1, 800)).toBe(48);
    expect(wheelPixels(1, 2, 800)).toBe(800);
  });

  test("the zoom factor shrinks on scroll down and is clamped", () => {
    expect(wheelZoomFactor(10, true)).toBeCloseTo(Math.exp(-0.1));
    expect(wheelZoomFactor(-10, false)).toBeCloseTo(Math.exp(0.02));
    expect(wheelZoomFactor(1000, true)).toBe(0.8);
    expect(wheelZoomFactor(-1000, true)).toBe(1.25);
  });

  test.each([
    [0, 5, 1],
    [0, -5, -1],
    [5, 0, 1],
    [-5, 0, -1],
    [5, -1, -1],
    [0, 0, 0],
  ])("paging for dx %i dy %i is %i", (dx, dy, want) => {
    expect(pagingDirection(dx, dy)).toBe(want);
  });

  test("panning stays inside the picture's overhang", () => {
    // 2000 shown on an 800 stage: ±600.
    expect(panAxis(0, 100, 2000, 800)).toBe(-100);
    expect(panAxis(-550, 100, 2000, 800)).toBe(-600);
    expect(panAxis(550, -100, 2000, 800)).toBe(600);
    // Smaller than the stage: no panning at all.
    expect(panAxis(0, 100, 500, 800)).toBe(0);
  });

  test("an offset beyond the limit is not pushed further out but may come back", () => {
    expect(panAxis(700, -50, 2000, 800)).toBe(700);
    expect(panAxis(700, 50, 2000, 800)).toBe(650);
    expect(panAxis(-700, 50, 2000, 800)).toBe(-700);
  });
});

describe("preview size", () => {
  test.each([
    [4000, 0.3, 2, 6000, 2560],
    [4000, 0.5, 2, 6000, 4096],
    [4000, 1, 2, 6000, 6000],
    [4000, 2, 2, 12000, 8192],
    [800, 1, 1, 800, 800],
    [300, 1, 1, 300, 512],
    [4000, 1, 1, null, 4096],
  ])("long side %i at %f, dpr %i, item %s asks %i", (side, scale, dpr, itemSide, want) => {
    expect(neededPreview(side, scale, dpr, itemSide)).toBe(want);
  });
});

describe("remembered views", () => {
  test("zoomed views are kept, fitted or rotated ones forgotten", () => {
    const r = new RememberedViews();
    const zoomed = { fit: false, z: 2, ox: 5, oy: 6 };
    r.leave(1, zoomed, 0);
    expect(r.get(1)).toEqual(zoomed);
    r.leave(1, zoomed, 1);
    expect(r.get(1)).toBeUndefined();
    r.leave(2, zoomed, 0);
    r.leave(2, { fit: true, z: 0.3, ox: 0, oy: 0 }, 0);
    expect(r.get(2)).toBeUndefined();
  });

  test("past the limit the oldest goes first; leaving again makes an item young", () => {
    const r = new RememberedViews(3);
    const v = { fit: false, z: 2, ox: 0, oy: 0 };
    r.leave(1, v, 0);
    r.leave(2, v, 0);
    r.leave(3, v, 0);
    r.leave(1, v, 0);
    r.leave(4, v, 0);
    expect(r.size).toBe(3);
    expect(r.get(2)).toBeUndefined();
    expect(r.get(1)).toBeDefined();
  });
});
