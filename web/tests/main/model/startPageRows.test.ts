import { expect, test } from "vitest";
import { FIRST_PAGE, START_PAGE_MIN, startPageRows } from "../../../src/views/main/model/loader";
import { computeLayout, visibleItems, type LayoutMode } from "../../../src/views/main/grid/layout";

// The first page must hold every cell the first view shows: rows beyond it come only after the
// first pictures. Laid out by the grid itself, densest photos first (portraits in justified rows).
test.each([
  ["justified", 0.67, 170, 1280, 800],
  ["justified", 0.67, 75, 1280, 800],
  ["justified", 0.5, 120, 1920, 1080],
  ["justified", 1.5, 170, 1600, 1000],
  ["grid", 1, 75, 1920, 1080],
  ["grid", 1, 900, 800, 600],
  ["waterfall", 0.67, 120, 1600, 1000],
  ["list", 1, 75, 1600, 1000],
] as [LayoutMode, number, number, number, number][])(
  "%s rows of aspect %s at zoom %s in a %s × %s window: the first page holds the whole view",
  (mode, aspect, zoom, width, height) => {
    const rows = startPageRows(zoom, width, height);
    const aspects = new Float64Array(FIRST_PAGE * 2).fill(aspect);
    const layout = computeLayout(aspects, mode, width, zoom, 0);
    const shown = visibleItems(layout, 0, height, false);
    expect(shown.length).toBeGreaterThan(0);
    expect(Math.max(...shown)).toBeLessThan(rows);
  },
);

test.each([
  [170, 1280, 800, START_PAGE_MIN],
  [75, 3840, 2160, FIRST_PAGE],
  [120, 1920, 1080, 8 * 17 * 10],
  [0, 1280, 800, FIRST_PAGE],
  [Number.NaN, 1280, 800, FIRST_PAGE],
  [170, 0, 800, FIRST_PAGE],
])("zoom %s in a %s × %s window asks %s rows", (zoom, width, height, rows) => {
  expect(startPageRows(zoom, width, height)).toBe(rows);
});
