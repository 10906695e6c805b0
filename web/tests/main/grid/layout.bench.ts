// Layout cost on a million items (`npx vitest bench tests/main/grid`): one
// pass per change of width, zoom or mode, and the per-frame visible band.
import { bench, describe } from "vitest";
import { computeLayout, visibleItems, type GridLayout, type LayoutMode } from "../../../src/views/main/grid/layout";

const N = 1_000_000;
const aspects = new Float32Array(N);
for (let i = 0, s = 7; i < N; i++) {
  s = (s * 1103515245 + 12345) % 2147483648;
  aspects[i] = Math.min(4, Math.max(0.25, (200 + (s % 1800)) / (200 + ((s >> 8) % 1400))));
}

describe("layout of 1,000,000 items", () => {
  for (const mode of ["justified", "waterfall", "grid", "list"] as LayoutMode[]) {
    bench(mode, () => {
      computeLayout(aspects, mode, 1400, 180, 22);
    });
  }
});

describe("visible band of 1,000,000 items", () => {
  const layouts = new Map<LayoutMode, GridLayout>();
  for (const mode of ["justified", "waterfall"] as LayoutMode[]) layouts.set(mode, computeLayout(aspects, mode, 1400, 180, 22));
  let offset = 0;
  for (const [mode, l] of layouts) {
    bench(mode, () => {
      offset = (offset + 7919) % l.totalHeight;
      visibleItems(l, offset, 900);
    });
  }
});
