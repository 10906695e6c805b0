import { describe, expect, it } from "vitest";
import { firstPictureSize } from "../../src/views/item/itemPicture";

describe("the item window's first picture", () => {
  it.each([
    // width, height, window's longer side, device pixel ratio, expected
    [6000, 4000, 1100, 1, 2560], // a 24 MP photo in the usual window
    [4000, 6000, 1100, 1, 2560], // upright: the longer side counts
    [6000, 4000, 1100, 2, 2560], // 2200 device pixels still fit 2560
    [6000, 4000, 1600, 2, null], // 3200 needs 4096, more than half of 6000
    [12000, 400, 3000, 1, 4096], // a panorama: the full picture is 8192
    [12000, 400, 5000, 1, null], // 8192 for the window: nothing smaller to show first
    [5120, 3413, 1100, 1, 2560], // exactly half
    [5119, 3413, 1100, 1, null], // the full picture is cheap enough
    [640, 480, 1100, 1, null],
    [null, null, 1100, 1, null], // no stored size: 100 % needs the full picture
    [0, 0, 1100, 1, null],
    [6000, null, 1100, 1, 2560],
    [6000, 4000, 0, 0, 2560], // no stage size or ratio yet: the smallest bucket
    [6000, 4000, Number.NaN, Number.NaN, 2560],
  ])("%s × %s in %s px at %s: %s", (w, h, side, dpr, expected) => {
    expect(firstPictureSize(w, h, side, dpr)).toBe(expected);
  });
});
